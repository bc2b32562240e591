// The repository files page as data: the folder tree of the listed files,
// the ticks over it, the rows a scroll position draws, and the texts of an
// obliteration. Pure, so 100,000 files are measured and tested without a page.
import type { ObliterateProgress, ObliterateResult, RepoFileInfo } from "../../commands/records";
import { compareText } from "../../lib/textOrder";

export interface FileNode {
  name: string;
  fullPath: string;
  isFolder: boolean;
  children: FileNode[];
  files: FileNode[];
  fileInfo?: RepoFileInfo;
  // Files beneath a folder at any depth.
  fileCount: number;
}

export type TickState = "none" | "some" | "all";

const byName = (a: FileNode, b: FileNode) => compareText(a.name, b.name);

export function filterFiles(files: readonly RepoFileInfo[], filter: string): RepoFileInfo[] {
  if (filter === "") return files as RepoFileInfo[];
  const needle = filter.toLowerCase();
  return files.filter((f) => f.path.toLowerCase().includes(needle));
}

// Shared by every file node, which has neither.
const noNodes: FileNode[] = [];

const folder = (name: string, fullPath: string): FileNode => ({
  name,
  fullPath,
  isFolder: true,
  children: [],
  files: [],
  fileCount: 0,
});

export function buildFileTree(files: readonly RepoFileInfo[]): FileNode {
  const root = folder("", "");
  // Folders by full path while the tree is built; the path is walked by its
  // separators rather than split, which 100,000 paths feel.
  const folders = new Map<string, FileNode>([["", root]]);
  for (const info of files) {
    const path = info.path;
    let at = root;
    let from = 0;
    for (let cut = path.indexOf("/"); cut !== -1; cut = path.indexOf("/", from)) {
      const prefix = path.slice(0, cut);
      let next = folders.get(prefix);
      if (!next) {
        next = folder(path.slice(from, cut), prefix);
        folders.set(prefix, next);
        at.children.push(next);
      }
      at = next;
      from = cut + 1;
    }
    at.files.push({
      name: path.slice(from),
      fullPath: path,
      isFolder: false,
      children: noNodes,
      files: noNodes,
      fileInfo: info,
      fileCount: 0,
    });
  }
  finish(root);
  return root;
}

function finish(node: FileNode): number {
  node.children.sort(byName);
  node.files.sort(byName);
  let count = node.files.length;
  for (const child of node.children) count += finish(child);
  node.fileCount = count;
  return count;
}

export function collectFilePaths(node: FileNode, into: string[] = []): string[] {
  for (const f of node.files) into.push(f.fullPath);
  for (const c of node.children) collectFilePaths(c, into);
  return into;
}

// Selected files beneath each folder, by folder path, in one walk.
export function selectedBeneath(root: FileNode, selection: ReadonlySet<string>): Map<string, number> {
  const counts = new Map<string, number>();
  const walk = (node: FileNode): number => {
    let n = 0;
    for (const f of node.files) if (selection.has(f.fullPath)) n++;
    for (const c of node.children) n += walk(c);
    counts.set(node.fullPath, n);
    return n;
  };
  if (selection.size > 0) walk(root);
  return counts;
}

export function folderTick(node: FileNode, counts: ReadonlyMap<string, number>): TickState {
  const n = counts.get(node.fullPath) ?? 0;
  if (node.fileCount === 0 || n === 0) return "none";
  return n === node.fileCount ? "all" : "some";
}

// A folder ticked "all" gives up its files; any other state takes them all.
export function toggleFolder(node: FileNode, state: TickState, selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection);
  const paths = collectFilePaths(node);
  if (state === "all") for (const p of paths) next.delete(p);
  else for (const p of paths) next.add(p);
  return next;
}

export function toggleFile(path: string, selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection);
  if (!next.delete(path)) next.add(path);
  return next;
}

// The header box over the shown paths, by membership: a selection of the
// same size made of other paths is not "all".
export function selectAllTick(shownPaths: readonly string[], selection: ReadonlySet<string>): TickState {
  let held = 0;
  for (const p of shownPaths) if (selection.has(p)) held++;
  if (held === 0) return "none";
  return held === shownPaths.length ? "all" : "some";
}

export function toggleAll(shownPaths: readonly string[], selection: ReadonlySet<string>): Set<string> {
  return selectAllTick(shownPaths, selection) === "all" ? new Set() : new Set(shownPaths);
}

// What stays ticked once a filter hides some files: only what is still
// shown, so an obliteration never takes a file the user cannot see.
export function keepShown(selection: ReadonlySet<string>, shownPaths: readonly string[]): Set<string> {
  if (selection.size === 0) return selection as Set<string>;
  const shown = new Set(shownPaths);
  const kept = new Set<string>();
  for (const p of selection) if (shown.has(p)) kept.add(p);
  return kept.size === selection.size ? (selection as Set<string>) : kept;
}

export interface TreeRow {
  node: FileNode;
  depth: number;
}

// The rows drawn for the open folders: a folder's sub-folders, then its files.
export function visibleRows(root: FileNode, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: FileNode, depth: number) => {
    for (const c of node.children) {
      rows.push({ node: c, depth });
      if (expanded.has(c.fullPath)) walk(c, depth + 1);
    }
    for (const f of node.files) rows.push({ node: f, depth });
  };
  walk(root, 0);
  return rows;
}

export const obliterateButtonText = (n: number) => ` Obliterate (${n})`;

export const confirmMessage = (n: number) =>
  `Permanently delete ${n} file(s) with ALL their revisions, chunks, and locks? This action cannot be undone.`;

export const progressHeadline = (progress: ObliterateProgress | null, selected: number) =>
  progress
    ? `Obliterating batch ${progress.batch}/${progress.total_batches}...`
    : `Obliterating ${selected} file(s)...`;

export const progressPercent = (progress: ObliterateProgress | null) =>
  progress && progress.total_files > 0 ? Math.round((progress.files_processed / progress.total_files) * 100) : 0;

export const progressDeleted = (p: ObliterateProgress) =>
  `${p.files_deleted} files, ${p.revisions_deleted} revisions deleted`;

export const progressFiles = (p: ObliterateProgress) =>
  `${p.files_processed} / ${p.total_files} files (${progressPercent(p)}%)`;

export const obliteratedText = (r: ObliterateResult) =>
  `Obliterated ${r.files_deleted} file(s), ${r.revisions_deleted} revision(s), ${r.chunks_deleted} chunk(s)`;

// A failure after some batches went through says what is already gone, so
// nobody reads it as "nothing happened". The native error may say it itself.
export function obliterateFailureText(error: string, last: ObliterateProgress | null): string {
  if (!last || last.batch <= 1 || /already obliterated/.test(error)) return error;
  return (
    `${error} (batches 1 to ${last.batch - 1} of ${last.total_batches} were already obliterated: ` +
    `${last.files_deleted} file(s), ${last.revisions_deleted} revision(s), ${last.chunks_deleted} chunk(s))`
  );
}

export function footerText(shown: number, listed: number, filter: string): string {
  return `${shown} file(s)` + (filter ? ` (filtered from ${listed})` : "");
}
