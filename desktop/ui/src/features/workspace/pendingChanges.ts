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
export function changelistGroups(
  changelists: readonly Changelist[],
  items: readonly PendingItem[],
  byPath: ReadonlyMap<string, PendingItem> = new Map(items.map((i) => [i.path, i])),
): ChangelistGroup[] {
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

// The user's locks the server holds that this workspace has not taken up:
// not the ones it kept after checking their files in.
export const ownLocksElsewhere = (files: readonly FileStatus[], deleted: ReadonlySet<string>) =>
  files.filter(
    (f) => checkedOutHere(f) && f.status !== "locked" && !f.lock_kept && !f.modified && !deleted.has(f.path),
  );

export const otherUsersLocks = (locks: readonly LockRecord[]) => locks.filter((l) => !l.is_owned);

// What the name and change-type filters keep of one item.
export function pendingFilter(nameFilter: string, types: ReadonlySet<ChangeType>): (item: PendingItem) => boolean {
  const needle = nameFilter.toLowerCase();
  const byName = nameFilter.trim() !== "";
  return (i) => (!byName || i.path.toLowerCase().includes(needle)) && (types.size === 0 || types.has(i.changeType));
}

// The items the filters keep, in their order: the list itself when no
// filter is set.
export const filterSorted = (sorted: readonly PendingItem[], nameFilter: string, types: ReadonlySet<ChangeType>) =>
  nameFilter.trim() === "" && types.size === 0 ? sorted : sorted.filter(pendingFilter(nameFilter, types));

// The items in path order. The panel sorts them once, when they change, and
// every filtered list (the tree's, each card's) keeps that order: a sort with
// the collator is the costliest step of showing 100,000 files.
export const sortPending = (items: readonly PendingItem[]): PendingItem[] =>
  [...items].sort((x, y) => compareText(x.path, y.path));

export const filterPending = (items: readonly PendingItem[], nameFilter: string, types: ReadonlySet<ChangeType>) =>
  filterSorted(sortPending(items), nameFilter, types);

// The changelist each pending path is shown in: the paths that a changelist
// names, and the one that takes the rest (none when no changelist has id 0).
export interface ChangelistOf {
  named: ReadonlyMap<string, number>;
  rest: number | undefined;
}

export function changelistOfPath(changelists: readonly Changelist[]): ChangelistOf {
  const named = new Map<string, number>();
  for (const c of changelists) for (const p of c.files) if (!named.has(p)) named.set(p, c.id);
  return { named, rest: changelists.some((c) => c.id === 0) ? 0 : undefined };
}

export const changelistOf = (of: ChangelistOf, item: PendingItem) => of.named.get(item.path) ?? of.rest;

// Each card's shown files out of the filtered items in path order: one pass,
// no sort of its own.
export function shownByChangelist(
  changelists: readonly Changelist[],
  listOf: ChangelistOf,
  sortedShown: readonly PendingItem[],
): Map<number, readonly PendingItem[]> {
  const shown = new Map<number, PendingItem[]>(changelists.map((c) => [c.id, []]));
  if (listOf.named.size === 0 && listOf.rest !== undefined)
    return new Map<number, readonly PendingItem[]>(shown).set(listOf.rest, sortedShown);
  // Most files are in no changelist of their own: they go to one list
  // without a look-up.
  const rest = listOf.rest === undefined ? undefined : shown.get(listOf.rest);
  const named = listOf.named;
  for (const i of sortedShown) {
    const id = named.get(i.path);
    if (id === undefined) rest?.push(i);
    else shown.get(id)!.push(i);
  }
  return shown;
}

interface PendingFolder {
  name: string;
  fullPath: string;
  folders: Map<string, PendingFolder>;
  files: PendingItem[];
  // Pending files beneath, and their paths once asked for.
  count: number;
  descendantPaths: string[] | null;
}

export type PendingRow =
  | { type: "folder"; depth: number; name: string; fullPath: string; count: number; expanded: boolean; paths: string[] }
  | { type: "file"; depth: number; item: PendingItem };

const folder = (name: string, fullPath: string): PendingFolder => ({
  name,
  fullPath,
  folders: new Map(),
  files: [],
  count: 0,
  descendantPaths: null,
});

export function pendingTreeFromItems(items: readonly PendingItem[]): PendingFolder {
  const root = folder("", "");
  // Items in path order come folder by folder: the last folder is looked up
  // again only when the folder part of the path changes.
  let lastDir: string | null | undefined;
  let lastFolder = root;
  for (const item of items) {
    const slash = item.path.lastIndexOf("/");
    const dir = slash < 0 ? null : item.path.slice(0, slash);
    if (dir !== lastDir) {
      let at = root;
      if (dir !== null)
        for (const name of dir.split("/")) {
          let next = at.folders.get(name);
          if (!next) {
            next = folder(name, at.fullPath === "" ? name : `${at.fullPath}/${name}`);
            at.folders.set(name, next);
          }
          at = next;
        }
      lastDir = dir;
      lastFolder = at;
    }
    lastFolder.files.push(item);
  }
  const count = (f: PendingFolder): number => {
    f.count = f.files.length;
    for (const sub of f.folders.values()) f.count += count(sub);
    return f.count;
  };
  count(root);
  return root;
}

// A folder's pending paths: its own files first, then its folders' in the
// order they were made. Listed on first use (a click, a menu, a drag), not
// for every folder whenever the tree is built.
export function folderPaths(f: PendingFolder): string[] {
  if (f.descendantPaths === null) {
    const out = f.files.map((i) => i.path);
    for (const sub of f.folders.values()) for (const p of folderPaths(sub)) out.push(p);
    f.descendantPaths = out;
  }
  return f.descendantPaths;
}

// How many of the selected paths lie in each folder of the tree, by the
// folder's path: the folder rows' "any" and "all" marks without walking a
// folder's descendants on every draw.
export function selectedPerFolder(
  selected: ReadonlySet<string>,
  inTree: (path: string) => boolean,
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const p of selected) {
    if (!inTree(p)) continue;
    for (let slash = p.indexOf("/"); slash >= 0; slash = p.indexOf("/", slash + 1)) {
      const dir = p.slice(0, slash);
      counts.set(dir, (counts.get(dir) ?? 0) + 1);
    }
  }
  return counts;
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
        count: sub.count,
        expanded,
        get paths() {
          return folderPaths(sub);
        },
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
