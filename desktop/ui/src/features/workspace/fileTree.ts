// The file list's folder tree and the rows it shows, built from the
// workspace's flat file records.
import type { FileStatus } from "../../commands/records";
import { compareText } from "../../lib/textOrder";

export interface TreeNode {
  name: string;
  fullPath: string;
  isFolder: boolean;
  children: readonly TreeNode[];
  files: readonly TreeNode[];
  fileStatus?: FileStatus;
  descendantFilePaths: readonly string[];
  // File nodes: the path lower-cased, made once per listing so that a key in
  // the search field only compares ("" for folders).
  searchPath: string;
}

// A folder while the tree is built.
interface FolderNode extends TreeNode {
  children: FolderNode[];
  files: TreeNode[];
  descendantFilePaths: string[];
}

// The lists of every file node: one frozen empty list, since three lists
// for each of 100,000 files were most of the tree's cost.
const nothing: readonly never[] = Object.freeze([]);

export interface TreeRow {
  type: "folder" | "file";
  node: TreeNode;
  depth: number;
}

const folderNode = (name: string, fullPath: string): FolderNode => ({
  name,
  fullPath,
  isFolder: true,
  children: [],
  files: [],
  descendantFilePaths: [],
  searchPath: "",
});

const byName = (a: TreeNode, b: TreeNode) => compareText(a.name, b.name);

// Records come grouped by folder, so each file first tries the folder of the
// one before it: a listing of 100,000 files walks its folders' paths once
// per folder rather than once per file.
export function fileTreeFromStatuses(files: readonly FileStatus[]): TreeNode {
  const root = folderNode("", "");
  const folders = new Map<string, FolderNode>([["", root]]);
  const folderAt = (path: string): FolderNode => {
    const known = folders.get(path);
    if (known) return known;
    const cut = path.lastIndexOf("/");
    // A leading "/" or "//" names no folder of its own.
    const parent = cut < 0 ? root : folderAt(path.slice(0, cut));
    const name = path.slice(cut + 1);
    const fullPath = parent === root ? name : `${parent.fullPath}/${name}`;
    let folder = folders.get(fullPath);
    if (!folder) {
      folder = folderNode(name, fullPath);
      folders.set(fullPath, folder);
      parent.children.push(folder);
    }
    folders.set(path, folder);
    return folder;
  };
  let lastDir = "";
  let parent = root;
  for (const file of files) {
    const cut = file.path.lastIndexOf("/");
    const dir = cut < 0 ? "" : file.path.slice(0, cut);
    if (dir !== lastDir) {
      parent = folderAt(dir);
      lastDir = dir;
    }
    parent.files.push({
      name: file.path.slice(cut + 1),
      fullPath: file.path,
      isFolder: false,
      children: nothing,
      files: nothing,
      fileStatus: file,
      descendantFilePaths: nothing,
      searchPath: file.path.toLowerCase(),
    });
  }
  const finish = (folder: FolderNode): void => {
    folder.children.sort(byName);
    folder.files.sort(byName);
    for (const child of folder.children) {
      finish(child);
      for (const p of child.descendantFilePaths) folder.descendantFilePaths.push(p);
    }
    for (const f of folder.files) folder.descendantFilePaths.push(f.fullPath);
  };
  finish(root);
  return root;
}

// The tree of the files `keep` passes, cut from the whole listing's tree:
// the same tree as one built from those files, with no sorting again. A
// folder whose files all pass is the listing's own node, and file nodes are
// always the listing's.
export function filteredTree(root: TreeNode, keep: (file: TreeNode) => boolean): TreeNode {
  const cut = (folder: TreeNode): TreeNode | null => {
    const children: TreeNode[] = [];
    let whole = true;
    for (const child of folder.children) {
      const kept = cut(child);
      if (kept !== child) whole = false;
      if (kept) children.push(kept);
    }
    const files = folder.files.filter(keep);
    if (whole && files.length === folder.files.length) return folder;
    if (children.length === 0 && files.length === 0) return null;
    const descendantFilePaths: string[] = [];
    for (const child of children) for (const p of child.descendantFilePaths) descendantFilePaths.push(p);
    for (const f of files) descendantFilePaths.push(f.fullPath);
    return { ...folder, children, files, descendantFilePaths };
  };
  return cut(root) ?? { ...root, children: nothing, files: nothing, descendantFilePaths: nothing };
}

// Depth first: a folder's sub-folders (each followed by its own rows when
// expanded), then its files.
export function visibleTreeRows(root: TreeNode, isExpanded: (fullPath: string) => boolean): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: TreeNode, depth: number) => {
    for (const child of folder.children) {
      rows.push({ type: "folder", node: child, depth });
      if (isExpanded(child.fullPath)) walk(child, depth + 1);
    }
    for (const file of folder.files) rows.push({ type: "file", node: file, depth });
  };
  walk(root, 0);
  return rows;
}

// Selection by click. Each rule answers the new selection and anchor.
export interface Selection {
  paths: ReadonlySet<string>;
  anchor: string | null;
}

export interface Modifiers {
  shift: boolean;
  toggle: boolean; // control, or command on a Mac
}

export function clickFile(
  selection: Selection,
  path: string,
  visibleFiles: readonly string[],
  { shift, toggle }: Modifiers,
): Selection {
  const anchorAt = shift && selection.anchor !== null ? visibleFiles.indexOf(selection.anchor) : -1;
  let paths: Set<string>;
  if (anchorAt >= 0) {
    paths = toggle ? new Set(selection.paths) : new Set();
    const at = visibleFiles.indexOf(path);
    const [from, to] = at < anchorAt ? [at, anchorAt] : [anchorAt, at];
    for (let i = from; i <= to; i++) paths.add(visibleFiles[i]);
  } else if (toggle) {
    paths = new Set(selection.paths);
    if (paths.has(path)) paths.delete(path);
    else paths.add(path);
  } else if (selection.paths.size === 1 && selection.paths.has(path)) {
    paths = new Set();
  } else {
    paths = new Set([path]);
  }
  return { paths, anchor: shift ? selection.anchor : path };
}

const allIn = (paths: ReadonlySet<string>, files: readonly string[]) =>
  files.length > 0 && files.every((p) => paths.has(p));

export function clickFolder(selection: Selection, files: readonly string[], { shift, toggle }: Modifiers): Selection {
  let paths: Set<string>;
  if (toggle) {
    paths = new Set(selection.paths);
    if (allIn(selection.paths, files)) for (const p of files) paths.delete(p);
    else for (const p of files) paths.add(p);
  } else if (shift) {
    paths = new Set(selection.paths);
    for (const p of files) paths.add(p);
  } else if (selection.paths.size === files.length && allIn(selection.paths, files)) {
    paths = new Set();
  } else {
    paths = new Set(files);
  }
  return { paths, anchor: shift ? selection.anchor : (files[0] ?? null) };
}

// A right click acts on what it is over: the selection when it is inside it.
export function rightClickFile(selection: Selection, path: string): Selection {
  return selection.paths.has(path) ? selection : { paths: new Set([path]), anchor: path };
}

export function rightClickFolder(selection: Selection, files: readonly string[]): Selection {
  return allIn(selection.paths, files) ? selection : { paths: new Set(files), anchor: files[0] ?? null };
}
