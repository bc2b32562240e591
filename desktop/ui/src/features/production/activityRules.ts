// The activity view's calendar, cell levels, time texts and paging.
import type { CalendarEntry } from "../../commands";
import { localDate } from "../../lib/format";

export const monthNames = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export const calendarWeeks = 26;

export interface CalendarCell {
  key: string;
  count: number;
  future: boolean;
  date: Date;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const dayKey = (d: Date): string => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// Days are stepped on the local calendar, never by adding 24 hours, so a
// daylight-saving change leaves every cell on its own date.
const plusDays = (d: Date, days: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + days);

export interface CalendarGrid {
  weeks: CalendarCell[][];
  months: { week: number; label: string }[];
}

// 26 weeks of 7 days, Sunday first, the last week holding today.
export function calendarGrid(now: Date, entries: readonly CalendarEntry[]): CalendarGrid {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const first = plusDays(today, -today.getDay() - 7 * (calendarWeeks - 1));
  const counts = new Map(entries.map((e) => [e.date, e.count]));
  const weeks: CalendarCell[][] = [];
  const months: { week: number; label: string }[] = [];
  for (let w = 0; w < calendarWeeks; w++) {
    const week: CalendarCell[] = [];
    for (let d = 0; d < 7; d++) {
      const date = plusDays(first, 7 * w + d);
      const key = dayKey(date);
      week.push({ key, count: counts.get(key) ?? 0, future: date > today, date });
    }
    if (w === 0 || week[0].date.getMonth() !== weeks[w - 1][0].date.getMonth())
      months.push({ week: w, label: monthNames[week[0].date.getMonth()] });
    weeks.push(week);
  }
  return { weeks, months };
}

// 0: the subtle background; 1, 2, 3: the accent at 30 %, 60 %, full.
export function calendarCellLevel(count: number): 0 | 1 | 2 | 3 {
  if (count <= 0) return 0;
  if (count <= 2) return 1;
  if (count <= 5) return 2;
  return 3;
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

export const calendarTotal = (entries: readonly CalendarEntry[]): number =>
  entries.reduce((sum, e) => sum + e.count, 0);

// A check-in's age as the recent list shows it.
export function relativeTime(createdAt: string, now: number): string {
  const then = new Date(createdAt);
  const elapsed = now - then.getTime();
  if (Number.isNaN(elapsed)) return "";
  if (elapsed < 60_000) return "just now";
  if (elapsed < 3_600_000) return `${Math.floor(elapsed / 60_000)}m ago`;
  if (elapsed < 86_400_000) return `${Math.floor(elapsed / 3_600_000)}h ago`;
  return localDate(then);
}

export const pageCount = (total: number, pageSize: number): number => (pageSize > 0 ? Math.ceil(total / pageSize) : 0);

export const timelinePageSize = 20;
export const dashboardReloadMs = 30_000;

// The heat bars: the first ten entries against the largest count (at least 1).
export function heatBars<T extends { change_count: number }>(entries: readonly T[]): { entry: T; percent: number }[] {
  const largest = Math.max(1, ...entries.map((e) => e.change_count));
  return entries.slice(0, 10).map((entry) => ({ entry, percent: (entry.change_count / largest) * 100 }));
}

// The line under an expanded commit when the server listed fewer paths.
export const moreFilesText = (fileCount: number, listed: number): string | null =>
  fileCount > listed ? `+${fileCount - listed} more files` : null;
