// What the file list shows and offers for each file record.
import type { FileStatus } from "../../commands/records";
import { formatSize } from "../../lib/format";

export const checkedOutByUser = (f: FileStatus) => f.is_locked && f.locked_by === null;
export const lockedByOther = (f: FileStatus) => f.is_locked && f.locked_by !== null;
const presentLocally = (f: FileStatus) => f.sync_status !== "server_only";
const untracked = (f: FileStatus) => f.status === "untracked";
const modifiedSync = (s: string) => s === "modified" || s === "out_of_date";

// Status chips: what each counts over all files, and what it keeps as a
// filter (a locked file is counted as synced but not kept by "synced").
export type ChipKey = "synced" | "modified" | "local_only" | "server_only" | "locked" | "deleted";

interface Chip {
  key: ChipKey;
  label: string;
  colour: string;
  counts(f: FileStatus): boolean;
  keeps(f: FileStatus): boolean;
}

const syncIs = (s: string) => (f: FileStatus) => f.sync_status === s;

export const chips: readonly Chip[] = [
  {
    key: "synced",
    label: "synced",
    colour: "green",
    counts: syncIs("synced"),
    keeps: (f) => f.sync_status === "synced" && !f.is_locked,
  },
  {
    key: "modified",
    label: "modified",
    colour: "yellow",
    counts: (f) => modifiedSync(f.sync_status),
    keeps: (f) => modifiedSync(f.sync_status),
  },
  {
    key: "local_only",
    label: "local only",
    colour: "purple",
    counts: syncIs("local_only"),
    keeps: syncIs("local_only"),
  },
  {
    key: "server_only",
    label: "server only",
    colour: "blue",
    counts: syncIs("server_only"),
    keeps: syncIs("server_only"),
  },
  { key: "locked", label: "locked", colour: "orange", counts: (f) => f.is_locked, keeps: (f) => f.is_locked },
  { key: "deleted", label: "deleted", colour: "red", counts: syncIs("deleted"), keeps: syncIs("deleted") },
];

export function chipCounts(files: readonly FileStatus[]): Record<ChipKey, number> {
  const counts = { synced: 0, modified: 0, local_only: 0, server_only: 0, locked: 0, deleted: 0 };
  for (const f of files) for (const chip of chips) if (chip.counts(f)) counts[chip.key]++;
  return counts;
}

// The search field's and the chips' test of one file, given its path
// lower-cased; null when nothing filters.
export function fileFilter(
  search: string,
  active: ReadonlySet<ChipKey>,
): ((f: FileStatus, lowerPath: string) => boolean) | null {
  const needle = search.toLowerCase().trim();
  const kept = chips.filter((c) => active.has(c.key));
  if (needle === "" && kept.length === 0) return null;
  return (f, lowerPath) =>
    (needle === "" || lowerPath.includes(needle)) && (kept.length === 0 || kept.some((c) => c.keeps(f)));
}

export function filterFiles(
  files: readonly FileStatus[],
  search: string,
  active: ReadonlySet<ChipKey>,
): readonly FileStatus[] {
  const keep = fileFilter(search, active);
  return keep ? files.filter((f) => keep(f, f.path.toLowerCase())) : files;
}

export const isFiltering = (search: string, active: ReadonlySet<ChipKey>) => search.trim() !== "" || active.size > 0;

export function countText(shown: number, total: number, search: string, active: ReadonlySet<ChipKey>): string {
  return search !== "" || active.size > 0 ? `${shown} / ${total} files` : `${total} files`;
}

export type Tone = "danger" | "warning" | "purple" | "blue" | "success" | "neutral";

export function fileStatusIcon(f: FileStatus, markedForDelete: boolean): { tone: Tone; tooltip: string } {
  if (markedForDelete) return { tone: "danger", tooltip: "Marked for delete" };
  if (lockedByOther(f)) return { tone: "danger", tooltip: `Locked by ${f.locked_by}` };
  if (checkedOutByUser(f)) return { tone: "warning", tooltip: "Checked out by you - editable" };
  switch (f.sync_status) {
    case "local_only":
    case "pending":
      return { tone: "purple", tooltip: "Local only - not on the server yet" };
    case "deleted":
      return { tone: "danger", tooltip: "Deleted" };
    case "modified":
    case "out_of_date":
      return { tone: "warning", tooltip: "Modified / out of date" };
    case "server_only":
      return { tone: "blue", tooltip: "On server only - not downloaded" };
    case "synced":
      return { tone: "success", tooltip: "Synced - tracked, read-only" };
    default:
      return { tone: "neutral", tooltip: "Tracked" };
  }
}

const statusBadgeColours: Record<string, Tone> = {
  modified: "warning",
  out_of_date: "warning",
  added: "success",
  tracked: "success",
  deleted: "danger",
  locked: "danger",
  untracked: "purple",
  pristine: "neutral",
};

export function statusBadge(f: FileStatus, markedForDelete: boolean): { word: string; tone: Tone } {
  const word = markedForDelete ? "deleted" : checkedOutByUser(f) ? "checked out" : f.status;
  if (word === "checked out") return { word, tone: "warning" };
  return { word, tone: statusBadgeColours[word] ?? statusBadgeColours.tracked };
}

export const sizeText = (f: FileStatus) => (f.file_size ? formatSize(f.file_size) : "");
export const lockHolderText = (f: FileStatus, currentUsername: string) =>
  f.locked_by ?? (f.is_locked ? currentUsername : "-");
export const revisionText = (f: FileStatus) => `v${f.version}`;

// The selection bar's actions: each acts on the selected files that meet
// its condition, and is offered while there is at least one.
export type BarAction = "add" | "checkout" | "checkin" | "revert" | "delete" | "download";

export function actionFiles(
  action: BarAction,
  selected: readonly FileStatus[],
  deletedPaths: ReadonlySet<string>,
): FileStatus[] {
  const marked = (f: FileStatus) => deletedPaths.has(f.path);
  const test: Record<BarAction, (f: FileStatus) => boolean> = {
    add: untracked,
    checkout: (f) => !f.is_locked && !untracked(f) && presentLocally(f),
    checkin: (f) => checkedOutByUser(f) || marked(f),
    revert: (f) => checkedOutByUser(f) || marked(f),
    delete: (f) => !untracked(f) && !marked(f) && !lockedByOther(f),
    download: (f) => f.sync_status === "server_only",
  };
  return selected.filter(test[action]);
}

// What "History" opens for the selection: one file, the folder the files
// share, the whole repository (""), or nothing.
export function historyTarget(
  selectedPaths: readonly string[],
  byPath: ReadonlyMap<string, FileStatus>,
): { path: string; isFolder: boolean } | null {
  const paths = selectedPaths.filter((p) => {
    const f = byPath.get(p);
    return f !== undefined && !untracked(f) && f.sync_status !== "pending";
  });
  if (paths.length === 0) return null;
  if (paths.length === 1) return { path: paths[0], isFolder: false };
  const split = paths.map((p) => p.split("/"));
  const prefix: string[] = [];
  for (const [i, segment] of split[0].slice(0, -1).entries()) {
    if (split.some((s) => s.length - 1 <= i || s[i] !== segment)) break;
    prefix.push(segment);
  }
  return { path: prefix.join("/"), isFolder: true };
}
