// The permission page's folders: two levels of the project's folders, the
// ticks over them, and the merge of ticked folders into as few rules as
// cover the same files.
import { compareText } from "../../lib/textOrder";

export interface FolderNode {
  name: string;
  fullPath: string;
  children: FolderNode[];
  // A file sits in this folder itself, not in one of its sub-folders; a
  // rule on the folder reaches it, rules on the sub-folders do not.
  ownFiles: boolean;
}

export type FolderTick = "none" | "some" | "all";

export const folderTreeDepth = 2;

export function buildFolderTree(files: readonly { path: string }[]): FolderNode {
  const root: FolderNode = { name: "", fullPath: "", children: [], ownFiles: false };
  const byPath = new Map<string, FolderNode>([["", root]]);
  for (const { path } of files) {
    // Walked by separators, not split: only the first levels are read.
    let at = root;
    let from = 0;
    let level = 0;
    let cut = path.indexOf("/");
    for (; cut !== -1 && level < folderTreeDepth; cut = path.indexOf("/", from), level++) {
      const prefix = path.slice(0, cut);
      let next = byPath.get(prefix);
      if (!next) {
        next = { name: path.slice(from, cut), fullPath: prefix, children: [], ownFiles: false };
        byPath.set(prefix, next);
        at.children.push(next);
      }
      at = next;
      from = cut + 1;
    }
    if (cut === -1) at.ownFiles = true;
  }
  sortTree(root);
  return root;
}

function sortTree(node: FolderNode): void {
  node.children.sort((a, b) => compareText(a.name, b.name));
  for (const c of node.children) sortTree(c);
}

// Depth first, a parent before its children.
export function collectFolderPaths(node: FolderNode, into: string[] = []): string[] {
  for (const c of node.children) {
    into.push(c.fullPath);
    collectFolderPaths(c, into);
  }
  return into;
}

const selfAndBelow = (node: FolderNode) => [node.fullPath, ...collectFolderPaths(node)];

export function folderTick(node: FolderNode, selection: ReadonlySet<string>): FolderTick {
  const paths = selfAndBelow(node);
  const held = paths.filter((p) => selection.has(p)).length;
  if (held === 0) return "none";
  return held === paths.length ? "all" : "some";
}

export function toggleFolder(node: FolderNode, selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection);
  const paths = selfAndBelow(node);
  if (folderTick(node, selection) === "all") for (const p of paths) next.delete(p);
  else for (const p of paths) next.add(p);
  return next;
}

export function selectAllTick(allFolders: readonly string[], selection: ReadonlySet<string>): FolderTick {
  const held = allFolders.filter((p) => selection.has(p)).length;
  if (held === 0) return "none";
  return held === allFolders.length ? "all" : "some";
}

export function toggleAllFolders(allFolders: readonly string[], selection: ReadonlySet<string>): Set<string> {
  return selectAllTick(allFolders, selection) === "all" ? new Set() : new Set(allFolders);
}

// The ticked folders as few as cover the same files: a folder whose
// sub-folders are all ticked stands for them, unless it holds files of its
// own that nobody ticked it for. Judged on the tree given, which the caller
// builds from every file so that a filter cannot widen a rule.
export function collapseSelection(tree: FolderNode, selection: Iterable<string>): string[] {
  const set = new Set(selection);
  const walk = (node: FolderNode) => {
    for (const c of node.children) walk(c);
    if (node.children.length === 0) return;
    if (!node.children.every((c) => set.has(c.fullPath))) return;
    if (node.ownFiles && !set.has(node.fullPath)) return;
    for (const c of node.children) set.delete(c.fullPath);
    set.add(node.fullPath);
  };
  walk(tree);
  return [...set];
}

export const folderToPattern = (folder: string) => `${folder}/**`;

// The folder a rule stands on, or null for a pattern that is not a folder's.
export function patternToFolder(pattern: string): string | null {
  if (pattern === "/**") return "";
  return pattern.endsWith("/**") ? pattern.slice(0, -3) : null;
}
