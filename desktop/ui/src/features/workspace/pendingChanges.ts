// The pending-changes panel's model: pending items and their change type,
// changelist groups, locks, the filters and the folder tree of the items.
import type { Changelist, FileStatus, LockRecord } from "../../commands/records";
import { isPendingFile, type PendingMarks } from "../../lib/workspace";
import { compareText } from "../../lib/textOrder";

export type ChangeType = "add" | "edit" | "delete";

export interface PendingItem extends FileStatus {
  changeType: ChangeType;
}

export const checkedOutHere = (f: FileStatus) => f.is_locked && f.locked_by === null;

export function pendingItems(files: readonly FileStatus[], marks: PendingMarks): PendingItem[] {
  return files
    .filter((f) => isPendingFile(f, marks))
    .map((f) => ({
      ...f,
      changeType: marks.deletedPaths.has(f.path) ? "delete" : f.version === 0 ? "add" : "edit",
    }));
}

export interface ChangelistGroup {
  changelist: Changelist;
  items: PendingItem[];
}

// Each changelist's pending files in its own order; what no changelist
// names joins the default one (id 0), after its own files.
export function changelistGroups(changelists: readonly Changelist[], items: readonly PendingItem[]): ChangelistGroup[] {
  const byPath = new Map(items.map((i) => [i.path, i]));
  const claimed = new Set<string>();
  const groups = changelists.map((changelist) => {
    const own: PendingItem[] = [];
    for (const p of changelist.files) {
      const item = byPath.get(p);
      if (item && !claimed.has(p)) {
        own.push(item);
        claimed.add(p);
      }
    }
    return { changelist, items: own };
  });
  const fallback = groups.find((g) => g.changelist.id === 0);
  if (fallback) for (const i of items) if (!claimed.has(i.path)) fallback.items.push(i);
  return groups;
}

// The user's locks the server holds that this workspace has not taken up.
export const ownLocksElsewhere = (files: readonly FileStatus[], deleted: ReadonlySet<string>) =>
  files.filter((f) => checkedOutHere(f) && f.status !== "locked" && !f.modified && !deleted.has(f.path));

export const otherUsersLocks = (locks: readonly LockRecord[]) => locks.filter((l) => !l.is_owned);

export function filterPending(
  items: readonly PendingItem[],
  nameFilter: string,
  types: ReadonlySet<ChangeType>,
): PendingItem[] {
  const needle = nameFilter.toLowerCase();
  const kept = items.filter(
    (i) =>
      (nameFilter.trim() === "" || i.path.toLowerCase().includes(needle)) &&
      (types.size === 0 || types.has(i.changeType)),
  );
  return kept.sort((x, y) => compareText(x.path, y.path));
}

interface PendingFolder {
  name: string;
  fullPath: string;
  folders: Map<string, PendingFolder>;
  files: PendingItem[];
  descendantPaths: string[];
}

export type PendingRow =
  | { type: "folder"; depth: number; name: string; fullPath: string; count: number; expanded: boolean; paths: string[] }
  | { type: "file"; depth: number; item: PendingItem };

const folder = (name: string, fullPath: string): PendingFolder => ({
  name,
  fullPath,
  folders: new Map(),
  files: [],
  descendantPaths: [],
});

export function pendingTreeFromItems(items: readonly PendingItem[]): PendingFolder {
  const root = folder("", "");
  for (const item of items) {
    const parts = item.path.split("/");
    let at = root;
    for (const name of parts.slice(0, -1)) {
      let next = at.folders.get(name);
      if (!next) {
        next = folder(name, at.fullPath === "" ? name : `${at.fullPath}/${name}`);
        at.folders.set(name, next);
      }
      at = next;
    }
    at.files.push(item);
  }
  const paths = (f: PendingFolder): string[] => {
    f.descendantPaths = [...f.files.map((i) => i.path), ...[...f.folders.values()].flatMap(paths)];
    return f.descendantPaths;
  };
  paths(root);
  return root;
}

export function pendingTreeRows(root: PendingFolder, collapsed: ReadonlySet<string>): PendingRow[] {
  const rows: PendingRow[] = [];
  const walk = (f: PendingFolder, depth: number) => {
    const subs = [...f.folders.values()].sort((x, y) => compareText(x.name, y.name));
    for (const sub of subs) {
      const expanded = !collapsed.has(sub.fullPath);
      rows.push({
        type: "folder",
        depth,
        name: sub.name,
        fullPath: sub.fullPath,
        count: sub.descendantPaths.length,
        expanded,
        paths: sub.descendantPaths,
      });
      if (expanded) walk(sub, depth + 1);
    }
    for (const item of f.files) rows.push({ type: "file", depth, item });
  };
  walk(root, 0);
  return rows;
}

export const fileCountText = (n: number) => `${n} file${n === 1 ? "" : "s"}`;

export const selectedText = (k: number, n: number) => `${k} of ${n} file${n === 1 ? "" : "s"} selected`;

export const releaseTaskOf = (path: string, userId: number) => ({
  title: `Release lock: ${path.slice(path.lastIndexOf("/") + 1)}`,
  description: `Please release your lock on ${path}.`,
  origin: "request",
  assigneeIds: [userId],
  labels: ["request"],
});

export const userNotFoundText = (name: string) => `User "${name}" not found`;

export const forceUnlockQuestion = (path: string) =>
  `Force unlock "${path.slice(path.lastIndexOf("/") + 1)}"?\n\nThis will release the lock. Any unsaved changes in the other workspace will be lost.`;

export const deleteChangelistQuestion = "Delete this changelist? Files will be moved back to Default.";

// How a revert splits: marks undone, untracked files dismissed, and the
// files checked out here reverted on the native side.
export function revertPlan(items: readonly PendingItem[]) {
  const undo: string[] = [];
  const dismiss: string[] = [];
  const revert: string[] = [];
  for (const i of items) {
    if (i.changeType === "delete") undo.push(i.path);
    else if (checkedOutHere(i)) revert.push(i.path);
    else dismiss.push(i.path);
  }
  return { undo, dismiss, revert };
}

// Dragged paths travel as plain text, one a line.
export const dragText = (paths: readonly string[]) => paths.join("\n");
export const droppedPaths = (text: string) => text.split("\n").filter((p) => p !== "");
