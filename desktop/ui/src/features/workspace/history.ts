// The history dialog's folder filter, the restores' texts and the check of
// the path a restore writes to.
import type { HistoryEntry, HistoryFile } from "../../commands/records";

export const lastSegment = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

// How much of the repository history the page asks for at once.
export const historyLimit = { limit: 100, offset: 0 };

// A folder's history: in each commit only the files beneath the folder,
// and no commit left without files. The empty path is the whole repository.
export function folderHistory(entries: readonly HistoryEntry[], folder: string): HistoryEntry[] {
  if (folder === "") return [...entries];
  const prefix = `${folder}/`;
  return entries
    .map((e) => ({ ...e, files: e.files.filter((f) => f.path.startsWith(prefix)) }))
    .filter((e) => e.files.length > 0);
}

export function historyTitle(path: string, folder: boolean): string {
  if (folder) return `History: ${path === "" ? "All files" : path}`;
  return `History: ${lastSegment(path)}`;
}

export const fileCount = (n: number): string => `${n} ${n === 1 ? "file" : "files"}`;
export const fileCountS = (n: number): string => `${n} file${n === 1 ? "" : "s"}`;
export const shortHash = (hash: string): string => hash.slice(0, 8);

// What a commit restore sends: the files the commit left in place, never
// its deletions (there is no content to write for them).
export const restorableFiles = (files: readonly HistoryFile[]) =>
  files.filter((f) => !f.is_delete).map((f) => ({ path: f.path, revision: f.revision_number }));

export const revisionRestoredText = (revision: number, path: string) => `r${revision} of ${lastSegment(path)} restored`;
export const commitRestoredText = (n: number, hash: string) => `${n} file(s) restored from commit ${shortHash(hash)}`;
export const snapshotRestoredText = (n: number, hash: string) =>
  `${n} file(s) restored (full project at ${shortHash(hash)})`;

export const unsafeRestorePathText = "Refused to restore a file outside the workspace";

// A server path joined to the workspace folder must stay inside it: one or
// more plain "/"-separated names, none empty, "." or "..", no backslash
// and no NUL.
export function isSafeServerPath(path: string): boolean {
  if (path === "" || path.startsWith("/") || /[\\\0]/.test(path) || /^[A-Za-z]:/.test(path)) return false;
  return path.split("/").every((s) => s !== "" && s !== "." && s !== "..");
}
