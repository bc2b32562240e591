// Rules about a workspace's files that more than one screen applies.
import type { FileStatus } from "../commands/records";

// What a tab knows of its files for the pending rule.
export interface PendingMarks {
  deletedPaths: ReadonlySet<string>;
  dismissedPaths: ReadonlySet<string>;
}

// Pending: something the next check-in would send. A dismissed path never is.
export function isPendingFile(file: FileStatus, marks: PendingMarks): boolean {
  if (marks.dismissedPaths.has(file.path)) return false;
  if (marks.deletedPaths.has(file.path)) return true;
  const checkedOut = file.is_locked && file.locked_by === null;
  if (checkedOut && (file.status === "locked" || file.modified)) return true;
  return file.status === "untracked";
}

// The endings that mark C++ and project code; the native check-in decides
// with the same list whether a commit holds code.
export const codeFileSuffixes = [
  ".cpp",
  ".h",
  ".hpp",
  ".c",
  ".cs",
  ".build.cs",
  ".target.cs",
  ".uproject",
  ".uplugin",
] as const;

export function isCodeFile(path: string): boolean {
  const lower = path.toLowerCase();
  return codeFileSuffixes.some((s) => lower.endsWith(s));
}

export const hasCodeFiles = (paths: readonly string[]): boolean => paths.some(isCodeFile);

// The name a new repository is proposed under: the folder's last part. A
// drive root ("C:\\") has none: its drive letter names no folder.
export function proposedRepositoryName(folder: string): string {
  const parts = folder.split(/[\\/]/).filter((p) => p !== "");
  if (/^[A-Za-z]:$/.test(parts[0] ?? "")) parts.shift();
  return parts.at(-1) ?? "";
}

export const folderNameError = "Workspace name must be a single folder name";

// A workspace name becomes one folder inside the folder the user picked:
// anything that would climb out of it or name a second level is refused.
export function isSingleFolderName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
}
