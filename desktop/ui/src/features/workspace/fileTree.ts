// The file list's folder tree and the rows it shows, built from the
// workspace's flat file records.
import type { FileStatus } from "../../commands/records";
import { compareText } from "../../lib/textOrder";

export interface TreeNode {
  name: string;
  fullPath: string;
  isFolder: boolean;
  children: TreeNode[];
  files: TreeNode[];
  fileStatus?: FileStatus;
  descendantFilePaths: string[];
}

export interface TreeRow {
  type: "folder" | "file";
  node: TreeNode;
  depth: number;
}

const folderNode = (name: string, fullPath: string): TreeNode => ({
  name,
  fullPath,
  isFolder: true,
  children: [],
  files: [],
  descendantFilePaths: [],
});

const byName = (a: TreeNode, b: TreeNode) => compareText(a.name, b.name);

export function fileTreeFromStatuses(files: readonly FileStatus[]): TreeNode {
  const root = folderNode("", "");
  const folders = new Map<string, TreeNode>([["", root]]);
  for (const file of files) {
    const segments = file.path.split("/");
    let parent = root;
    let fullPath = "";
    for (const segment of segments.slice(0, -1)) {
      fullPath = fullPath === "" ? segment : `${fullPath}/${segment}`;
      let folder = folders.get(fullPath);
      if (!folder) {
        folder = folderNode(segment, fullPath);
        folders.set(fullPath, folder);
        parent.children.push(folder);
      }
      parent = folder;
    }
    parent.files.push({
      name: segments.at(-1) ?? "",
      fullPath: file.path,
      isFolder: false,
      children: [],
      files: [],
      fileStatus: file,
      descendantFilePaths: [],
    });
  }
  const finish = (folder: TreeNode): void => {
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
