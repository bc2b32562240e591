import { describe, expect, it } from "vitest";
import { file } from "../../lib/fileRecord.testing";
import {
  changelistGroups,
  changelistOfPath,
  filterPending,
  forceUnlockQuestion,
  otherUsersLocks,
  ownLocksElsewhere,
  pendingItems,
  pendingTreeFromItems,
  pendingTreeRows,
  releaseTaskOf,
  revertPlan,
  selectedPerFolder,
  selectedText,
  shownByChangelist,
  type ChangeType,
} from "./pendingChanges";

const mine = { is_locked: true, locked_by: null, status: "locked" };
const files = [
  file("Content/New.uasset", { ...mine, version: 0 }),
  file("Content/Hero.uasset", { ...mine }),
  file("Content/Gone.uasset", {}),
  file("Notes.txt", { status: "untracked", version: 0 }),
  file("Content/Hidden.uasset", { ...mine }),
  file("Content/Elsewhere.uasset", { is_locked: true, locked_by: null, status: "pristine" }),
  file("Content/Theirs.uasset", { is_locked: true, locked_by: "bo" }),
  file("Content/Edited.uasset", { is_locked: true, locked_by: null, status: "pristine", modified: true }),
];
const marks = {
  deletedPaths: new Set(["Content/Gone.uasset", "Content/Hidden.uasset"]),
  dismissedPaths: new Set(["Content/Hidden.uasset"]),
};

describe("pending items", () => {
  it("are what a check-in would send, with their change type", () => {
    expect(pendingItems(files, marks).map((i) => [i.path, i.changeType])).toEqual([
      ["Content/New.uasset", "add"],
      ["Content/Hero.uasset", "edit"],
      ["Content/Gone.uasset", "delete"],
      ["Notes.txt", "add"],
      ["Content/Edited.uasset", "edit"],
    ]);
  });
  it("a new file marked for delete is a deletion; a dismissed one never shows", () => {
    const m = { deletedPaths: new Set(["Content/New.uasset"]), dismissedPaths: new Set<string>() };
    expect(pendingItems(files.slice(0, 1), m)[0].changeType).toBe("delete");
    expect(
      pendingItems(files, { ...m, dismissedPaths: new Set(["Content/New.uasset"]) }).map((i) => i.path),
    ).not.toContain("Content/New.uasset");
  });
  it("groups: each changelist in its order, the rest after the default's own", () => {
    const items = pendingItems(files, marks);
    const groups = changelistGroups(
      [
        { id: 0, name: "Default", description: "", files: ["Notes.txt", "Missing.txt"] },
        { id: 4, name: "Art", description: "", files: ["Content/Hero.uasset", "Content/New.uasset"] },
      ],
      items,
    );
    expect(groups.map((g) => [g.changelist.id, g.items.map((i) => i.path)])).toEqual([
      [0, ["Notes.txt", "Content/Gone.uasset", "Content/Edited.uasset"]],
      [4, ["Content/Hero.uasset", "Content/New.uasset"]],
    ]);
  });
  it("locks: the user's taken elsewhere, and other users'", () => {
    expect(ownLocksElsewhere(files, marks.deletedPaths).map((f) => f.path)).toEqual(["Content/Elsewhere.uasset"]);
    // The lock this workspace kept after its own check-in is not another's.
    const kept = file("Content/CheckedIn.uasset", {
      is_locked: true,
      locked_by: null,
      status: "tracked",
      lock_kept: true,
    });
    expect(ownLocksElsewhere([...files, kept], marks.deletedPaths).map((f) => f.path)).toEqual([
      "Content/Elsewhere.uasset",
    ]);
    const locks = [
      { path: "a", locked_by: "ada", acquired_at: "", expires_at: "", is_owned: true },
      { path: "b", locked_by: "bo", acquired_at: "", expires_at: "", is_owned: false },
    ];
    expect(otherUsersLocks(locks).map((l) => l.path)).toEqual(["b"]);
  });
  it.each([
    [
      "",
      [],
      ["Content/Edited.uasset", "Content/Gone.uasset", "Content/Hero.uasset", "Content/New.uasset", "Notes.txt"],
    ],
    ["HERO", [], ["Content/Hero.uasset"]],
    [" hero", [], []],
    ["", ["delete"], ["Content/Gone.uasset"]],
    ["content", ["add", "delete"], ["Content/Gone.uasset", "Content/New.uasset"]],
  ])("filter %j %j", (name, types, expected) => {
    const kept = filterPending(pendingItems(files, marks), name, new Set(types as ChangeType[]));
    expect(kept.map((i) => i.path)).toEqual(expected);
  });
  // The cards' lists come from one sort of every item: each must be its
  // group filtered and sorted on its own.
  it.each([
    ["", []],
    ["content", ["add", "delete"]],
    ["", ["edit"]],
  ])("each card shows its group, filtered (%j %j) and in path order", (name, types) => {
    const items = pendingItems(files, marks);
    const lists = [
      { id: 3, name: "Code", description: "", files: ["Content/Edited.uasset", "Content/Hero.uasset"] },
      { id: 0, name: "Default", description: "", files: ["Notes.txt", "Missing.txt", "Content/Edited.uasset"] },
      { id: 4, name: "Art", description: "", files: ["Content/Hero.uasset", "Content/New.uasset"] },
    ];
    const wanted = new Set(types as ChangeType[]);
    const shown = shownByChangelist(lists, changelistOfPath(lists), filterPending(items, name, wanted));
    const expected = changelistGroups(lists, items).map((g) => [
      g.changelist.id,
      filterPending(g.items, name, wanted).map((i) => i.path),
    ]);
    expect([...shown].map(([id, list]) => [id, list.map((i) => i.path)])).toEqual(expected);
  });
  it("revert: marks undone, untracked dismissed, checked out reverted", () => {
    expect(revertPlan(pendingItems(files, marks))).toEqual({
      undo: ["Content/Gone.uasset"],
      dismiss: ["Notes.txt"],
      revert: ["Content/New.uasset", "Content/Hero.uasset", "Content/Edited.uasset"],
    });
  });
});

describe("pending tree", () => {
  const items = filterPending(
    pendingItems(
      [
        file("b/z.txt", { status: "untracked" }),
        file("a/x/1.txt", { status: "untracked" }),
        file("a/2.txt", { status: "untracked" }),
        file("top.txt", { status: "untracked" }),
      ],
      { deletedPaths: new Set(), dismissedPaths: new Set() },
    ),
    "",
    new Set(),
  );
  const describeRows = (collapsed: string[]) =>
    pendingTreeRows(pendingTreeFromItems(items), new Set(collapsed)).map((r) =>
      r.type === "folder"
        ? `${r.depth}:${r.fullPath}/(${r.count})${r.expanded ? "" : "+"}`
        : `${r.depth}:${r.item.path}`,
    );
  it.each([
    [[], ["0:a/(2)", "1:a/x/(1)", "2:a/x/1.txt", "1:a/2.txt", "0:b/(1)", "1:b/z.txt", "0:top.txt"]],
    [["a"], ["0:a/(2)+", "0:b/(1)", "1:b/z.txt", "0:top.txt"]],
  ])("rows with %j collapsed", (collapsed, expected) => {
    expect(describeRows(collapsed)).toEqual(expected);
  });
  it("counts the selected paths of each folder, of the files the tree shows", () => {
    const shown = new Set(items.map((i) => i.path));
    const counts = selectedPerFolder(new Set(["a/x/1.txt", "a/2.txt", "top.txt", "b/hidden.txt"]), (p) => shown.has(p));
    expect(Object.fromEntries(counts)).toEqual({ a: 2, "a/x": 1 });
  });
  it("a folder's paths: its own files first, then its folders'", () => {
    const root = pendingTreeFromItems(items);
    const rows = pendingTreeRows(root, new Set());
    const a = rows[0];
    expect(a.type === "folder" && a.paths).toEqual(["a/2.txt", "a/x/1.txt"]);
  });
});

describe("texts", () => {
  it.each([
    [selectedText(1, 1), "1 of 1 file selected"],
    [selectedText(0, 3), "0 of 3 files selected"],
    [
      forceUnlockQuestion("Content/Hero.uasset"),
      'Force unlock "Hero.uasset"?\n\nThis will release the lock. Any unsaved changes in the other workspace will be lost.',
    ],
  ])("%j", (text, expected) => {
    expect(text).toBe(expected);
  });
  it("a release request is a task for the holder", () => {
    expect(releaseTaskOf("Content/Hero.uasset", 9)).toEqual({
      title: "Release lock: Hero.uasset",
      description: "Please release your lock on Content/Hero.uasset.",
      origin: "request",
      assigneeIds: [9],
      labels: ["request"],
    });
  });
});
