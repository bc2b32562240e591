// Byte counts and remaining times as the screens show them.
import { once } from "./once";

function scaled(n: number, units: readonly string[]): string {
  if (!Number.isFinite(n) || n < 1) return "0 B";
  let e = 0;
  let value = n;
  // Whole steps of 1024, never past the last unit: a count beyond it is
  // shown as a large number of that unit.
  while (value >= 1024 && e < units.length - 1) {
    value /= 1024;
    e++;
  }
  return `${Number(value.toFixed(1))} ${units[e]}`;
}

export const formatSize = (n: number): string => scaled(n, ["B", "KB", "MB", "GB"]);
export const formatBytes = (n: number): string => scaled(n, ["B", "KB", "MB", "GB", "TB"]);

export function formatEta(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${Math.round(seconds % 60)}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

// A transfer speed in bytes per second, shown in bits as links are rated.
export function formatBitrate(bytesPerSecond: number): string {
  const bits = (Number.isFinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0) * 8;
  if (bits < 1_000_000) return `${Number((bits / 1_000).toFixed(1))} Kbit/s`;
  if (bits < 1_000_000_000) return `${Number((bits / 1_000_000).toFixed(1))} Mbit/s`;
  return `${Number((bits / 1_000_000_000).toFixed(2))} Gbit/s`;
}

// One formatter each, made once: toLocaleDateString and toLocaleString
// build a new one (locale data and all) on every call, which a table of
// thousands of dates redrawn while it scrolls cannot afford. Same locale,
// same options, same texts.
const shortDate = once(() => new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" }));
const dateTime = once(
  () =>
    new Intl.DateTimeFormat(undefined, {
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    }),
);

const numericDate = once(
  () => new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" }),
);
const hourMinute = once(() => new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }));

// A date as toLocaleDateString, toLocaleString and toLocaleTimeString with
// hours and minutes write it, "Invalid Date" included (a formatter throws
// on one).
const written = (format: () => Intl.DateTimeFormat) => (date: Date) =>
  Number.isNaN(date.getTime()) ? "Invalid Date" : format().format(date);
export const localDate = written(numericDate);
export const localDateTime = written(dateTime);
export const localHourMinute = written(hourMinute);

// A date text as a short local date ("Mar 5, 2026" in English); empty for
// no date or one that does not parse.
export function formatShortDate(text: string | null | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  return shortDate().format(date);
}

// How long ago a notification came: "now", minutes, hours or days.
export function formatAge(createdAt: string, now: number = Date.now()): string {
  const d = now - new Date(createdAt).getTime();
  if (!(d >= 60_000)) return "now";
  if (d < 3_600_000) return `${Math.floor(d / 60_000)}m`;
  if (d < 86_400_000) return `${Math.floor(d / 3_600_000)}h`;
  return `${Math.floor(d / 86_400_000)}d`;
}

// A date-time text as local date and time; the text itself when it is not one.
export function formatDateTime(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : dateTime().format(date);
}
