// The watch list's suggestions and texts.

export const watchNotifyOptions = [
  { value: "checkin", label: "Check-in" },
  { value: "lock", label: "Lock acquired" },
  { value: "unlock", label: "Lock released" },
  { value: "comment", label: "New comment" },
  { value: "review", label: "Review submitted" },
] as const;

export const maxSuggestions = 30;

export type Suggestion =
  { kind: "folder"; path: string; pattern: string; count: number } | { kind: "file"; path: string; pattern: string };

// Every folder on the way to a file, with the number of files beneath it.
export function folderCounts(files: readonly { path: string }[]): { path: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const { path } of files) {
    const parts = path.split("/");
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join("/");
      counts.set(folder, (counts.get(folder) ?? 0) + 1);
    }
  }
  return [...counts].map(([path, count]) => ({ path, count })).sort((a, b) => a.path.localeCompare(b.path));
}

// Folders first, then files, none already pending, at most 30.
export function suggestions(
  search: string,
  files: readonly { path: string }[],
  pending: readonly string[],
): Suggestion[] {
  const query = search.trim().toLowerCase();
  const taken = new Set(pending);
  const matches = (path: string) => query === "" || path.toLowerCase().includes(query);
  const out: Suggestion[] = [];
  for (const { path, count } of folderCounts(files)) {
    if (out.length >= maxSuggestions) return out;
    const pattern = `${path}/**`;
    if (matches(path) && !taken.has(pattern)) out.push({ kind: "folder", path, pattern, count });
  }
  for (const { path } of files) {
    if (out.length >= maxSuggestions) return out;
    if (matches(path) && !taken.has(path)) out.push({ kind: "file", path, pattern: path });
  }
  return out;
}

export function withPending(pending: readonly string[], pattern: string): string[] {
  const p = pattern.trim();
  return p === "" || pending.includes(p) ? [...pending] : [...pending, p];
}

export type PatternIcon = "folder" | "file" | "none";
export const patternIcon = (pattern: string): PatternIcon =>
  pattern.endsWith("/**") ? "folder" : pattern.includes("*") ? "none" : "file";

export function selectionText(n: number): string {
  if (n === 0) return "No assets selected.";
  return `${n} selected - will create ${n} ${n === 1 ? "watch" : "watches"}.`;
}

export const addButtonText = (n: number): string => (n > 1 ? `Add ${n} watches` : "Add watch");
