// Byte counts and remaining times as the screens show them.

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
