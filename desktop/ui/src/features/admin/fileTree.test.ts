import { describe, expect, it } from "vitest";
import type { ObliterateProgress, RepoFileInfo } from "../../commands/records";
import {
  buildFileTree,
  collectFilePaths,
  filterFiles,
  folderTick,
  footerText,
  keepShown,
  obliterateFailureText,
  progressFiles,
  progressHeadline,
  progressPercent,
  selectAllTick,
  selectedBeneath,
  toggleAll,
  toggleFolder,
  visibleRows,
} from "./fileTree";

const file = (path: string, extra: Partial<RepoFileInfo> = {}): RepoFileInfo => ({
  id: 1,
  path,
  current_revision: 1,
  file_size: 10,
  is_deleted: false,
  created_at: "",
  updated_at: "",
  ...extra,
});
const progress = (batch: number, processed: number, deleted = 0): ObliterateProgress => ({
  batch,
  total_batches: 3,
  files_processed: processed,
  total_files: 1200,
  files_deleted: deleted,
  revisions_deleted: deleted * 2,
  chunks_deleted: deleted * 3,
});

describe("the files tree", () => {
  it("nests folders, sorts each level and counts files beneath", () => {
    const root = buildFileTree([file("a/d.uasset"), file("a/b/c.uasset"), file("Z.txt"), file("b/x")]);
    expect(root.children.map((c) => c.fullPath)).toEqual(["a", "b"]);
    const a = root.children[0];
    expect(a.fileCount).toBe(2);
    expect(a.children.map((c) => [c.fullPath, c.fileCount])).toEqual([["a/b", 1]]);
    expect(a.files.map((f) => f.name)).toEqual(["d.uasset"]);
    expect(root.files.map((f) => f.fullPath)).toEqual(["Z.txt"]);
    // A folder's own files come before those of its sub-folders.
    expect(collectFilePaths(a)).toEqual(["a/d.uasset", "a/b/c.uasset"]);
  });

  it("draws open folders' sub-folders, then their files, one level deeper", () => {
    const root = buildFileTree([file("a/d.uasset"), file("a/b/c.uasset"), file("top.ini")]);
    const rows = (open: string[]) => visibleRows(root, new Set(open)).map((r) => `${r.depth}:${r.node.fullPath}`);
    expect(rows([])).toEqual(["0:a", "0:top.ini"]);
    expect(rows(["a", "a/b"])).toEqual(["0:a", "1:a/b", "2:a/b/c.uasset", "1:a/d.uasset", "0:top.ini"]);
  });

  it("ticks: a folder takes all its files, and a file unticked leaves it mixed", () => {
    const root = buildFileTree([file("a/b/c.uasset"), file("a/d.uasset")]);
    const a = root.children[0];
    const tickOf = (sel: Set<string>) => folderTick(a, selectedBeneath(root, sel));
    let sel = toggleFolder(a, "none", new Set());
    expect([...sel].sort()).toEqual(["a/b/c.uasset", "a/d.uasset"]);
    expect(tickOf(sel)).toBe("all");
    sel.delete("a/b/c.uasset");
    expect(tickOf(sel)).toBe("some");
    expect(folderTick(a.children[0], selectedBeneath(root, sel))).toBe("none");
    sel = toggleFolder(a, "some", sel);
    expect(tickOf(sel)).toBe("all");
    expect(tickOf(toggleFolder(a, "all", sel))).toBe("none");
  });

  it.each([
    { shown: ["a", "b"], selected: [], tick: "none", after: ["a", "b"] },
    { shown: ["a", "b"], selected: ["a"], tick: "some", after: ["a", "b"] },
    { shown: ["a", "b"], selected: ["b", "a"], tick: "all", after: [] },
    // As many paths as the tree, but not the tree's: membership, not counts.
    { shown: ["a", "b"], selected: ["a", "x"], tick: "some", after: ["a", "b"] },
    { shown: [], selected: [], tick: "none", after: [] },
  ])("select-all over $shown with $selected is $tick", ({ shown, selected, tick, after }) => {
    expect(selectAllTick(shown, new Set(selected))).toBe(tick);
    expect([...toggleAll(shown, new Set(selected))]).toEqual(after);
  });

  it("a filter keeps only the shown paths ticked, in their order", () => {
    const files = [file("Content/A.uasset"), file("Content/B.umap"), file("Source/c.cpp")];
    const all = new Set(files.map((f) => f.path));
    const shown = filterFiles(files, "CONTENT").map((f) => f.path);
    expect(shown).toEqual(["Content/A.uasset", "Content/B.umap"]);
    expect([...keepShown(all, shown)]).toEqual(shown);
    // Nothing hidden: the same set, so the page draws nothing anew.
    expect(keepShown(all, [...all])).toBe(all);
  });

  it.each([
    { p: null, selected: 1200, headline: "Obliterating 1200 file(s)...", percent: 0 },
    { p: progress(1, 0), selected: 1200, headline: "Obliterating batch 1/3...", percent: 0 },
    { p: progress(2, 500, 500), selected: 1200, headline: "Obliterating batch 2/3...", percent: 42 },
    { p: progress(3, 1200, 1200), selected: 1200, headline: "Obliterating batch 3/3...", percent: 100 },
  ])("progress $headline at $percent %", ({ p, selected, headline, percent }) => {
    expect(progressHeadline(p, selected)).toBe(headline);
    expect(progressPercent(p)).toBe(percent);
  });

  it("progress counts, the footer, and a failure after some batches", () => {
    expect(progressFiles(progress(2, 500, 500))).toBe("500 / 1200 files (42%)");
    expect(footerText(3, 10, "")).toBe("3 file(s)");
    expect(footerText(3, 10, "con")).toBe("3 file(s) (filtered from 10)");
    expect(obliterateFailureText("Server error: boom", progress(1, 0))).toBe("Server error: boom");
    expect(obliterateFailureText("Server error: boom", progress(3, 1000, 1000))).toBe(
      "Server error: boom (batches 1 to 2 of 3 were already obliterated: 1000 file(s), 2000 revision(s), 3000 chunk(s))",
    );
    // The native error that says it already is not said twice.
    const native = "Server error: boom; batches 1 to 2 of 3 were already obliterated: 1000 files";
    expect(obliterateFailureText(native, progress(3, 1000, 1000))).toBe(native);
  });
});
