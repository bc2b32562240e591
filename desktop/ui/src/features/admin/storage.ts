// The storage page's figures and its garbage collection fields.
import type { GcResult, GrowthEntry } from "../../commands/records";

const storageUnits = ["B", "KB", "MB", "GB", "TB"];

// Always one decimal ("512.0 B"); from 1024 TB on the count stays in TB.
export function formatStorageBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  const e = Math.min(Math.max(Math.floor(Math.log(n) / Math.log(1024)), 0), storageUnits.length - 1);
  return `${(n / Math.pow(1024, e)).toFixed(1)} ${storageUnits[e]}`;
}

// A ratio the server could not compute reads as a dash, not "NaN%".
export function dedupText(ratio: number | null | undefined): string {
  if (typeof ratio !== "number" || !Number.isFinite(ratio)) return "—";
  return `${(ratio * 100).toFixed(1)}%`;
}

// Bar heights in percent of the chart: the largest entry fills it, none is
// lower than 2 %.
export function growthBarHeights(entries: readonly GrowthEntry[]): number[] {
  const m = Math.max(1, ...entries.map((e) => e.cumulative_size));
  return entries.map((e) => Math.max(2, (e.cumulative_size / m) * 100));
}

export const growthTooltip = (e: GrowthEntry): string =>
  `${e.date}: ${formatStorageBytes(e.cumulative_size)} (${e.revision_count} revisions)`;

const maxI32 = 2 ** 31 - 1;

// The values a collection is asked with, or null until both fields hold
// whole numbers: an emptied field is not a retention of 0 days, and at least
// one revision of every file is always kept.
export function gcValues(
  retentionText: string,
  minText: string,
): { retentionDays: number; minRevisions: number } | null {
  const whole = (t: string) => (/^\s*\d+\s*$/.test(t) ? Number(t) : null);
  const retentionDays = whole(retentionText);
  const minRevisions = whole(minText);
  if (retentionDays === null || !Number.isSafeInteger(retentionDays)) return null;
  if (minRevisions === null || minRevisions < 1 || minRevisions > maxI32) return null;
  return { retentionDays, minRevisions };
}

export const runConfirmText = (retentionDays: number, minRevisions: number): string =>
  `Revisions older than ${retentionDays} days will be deleted for good, keeping at least ${minRevisions} ` +
  "revisions of every file. This action cannot be undone.";

export const previewText = (r: GcResult): string =>
  `Preview: ${r.revisions_deleted} revisions would be deleted across ${r.files_scanned} files, ` +
  `${r.phantom_files_deleted ?? 0} phantom file entries would be removed`;

export const runText = (r: GcResult): string =>
  `GC complete: ${r.revisions_deleted} revisions deleted, ${r.orphan_chunks_deleted} orphan chunks cleaned, ` +
  `${r.phantom_files_deleted ?? 0} phantom file entries removed`;
