import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../commands/records";
import { formatAge } from "../../lib/format";
import { buildCommentThreads, postsComment, relativeTime, type CommentInfo } from "./comments";
import {
  commitRestoredText,
  folderHistory,
  historyTitle,
  isSafeServerPath,
  restorableFiles,
  revisionRestoredText,
  snapshotRestoredText,
} from "./history";

const entry = (hash: string, paths: string[]): HistoryEntry => ({
  commit_hash: hash,
  message: "",
  author: "ada",
  created_at: "2026-03-05T12:00:00Z",
  files: paths.map((path) => ({ path, revision_number: 1, file_size: 1 })),
});

describe("folder history", () => {
  const entries = [
    entry("c1", ["Content/Maps/A.umap", "Content/MapsOld/a.umap"]),
    entry("c2", ["Content/MapsOld/b.umap"]),
    entry("c3", ["Content/Maps/Sub/B.umap"]),
  ];
  it.each([
    [
      "Content/Maps",
      [
        ["c1", ["Content/Maps/A.umap"]],
        ["c3", ["Content/Maps/Sub/B.umap"]],
      ],
    ],
    ["", entries.map((e) => [e.commit_hash, e.files.map((f) => f.path)])],
    ["Nowhere", []],
  ])("of %j", (folder, expected) => {
    expect(folderHistory(entries, folder).map((e) => [e.commit_hash, e.files.map((f) => f.path)])).toEqual(expected);
  });
  it.each([
    ["", true, "History: All files"],
    ["Content/Maps", true, "History: Content/Maps"],
    ["Content/Maps/A.umap", false, "History: A.umap"],
  ])("title of %j (folder %s)", (path, folder, title) => {
    expect(historyTitle(path, folder)).toBe(title);
  });
});

describe("restores", () => {
  it.each([
    ["Content/Hero.uasset", true],
    ["a", true],
    ["a..b/c", true],
    ["/etc/passwd", false],
    ["../outside", false],
    ["Content/../../x", false],
    ["Content/./x", false],
    ["Content//x", false],
    ["Content/", false],
    ["", false],
    ["Content\\..\\x", false],
    ["a\0b", false],
    ["C:/Windows", false],
  ])("server path %j safe: %s", (path, safe) => {
    expect(isSafeServerPath(path)).toBe(safe);
  });
  it("sends only the files a commit did not delete", () => {
    const files = [
      { path: "a", revision_number: 3, file_size: 1 },
      { path: "b", revision_number: 2, file_size: 0, is_delete: true },
    ];
    expect(restorableFiles(files)).toEqual([{ path: "a", revision: 3 }]);
  });
  it("texts", () => {
    expect(revisionRestoredText(2, "Content/Hero.uasset")).toBe("r2 of Hero.uasset restored");
    expect(commitRestoredText(3, "0123456789abcdef")).toBe("3 file(s) restored from commit 01234567");
    expect(snapshotRestoredText(5, "0123456789abcdef")).toBe("5 file(s) restored (full project at 01234567)");
  });
});

const now = Date.parse("2026-03-05T12:00:00Z");
const ago = (ms: number) => new Date(now - ms).toISOString();

describe("ages", () => {
  it.each([
    [59_000, "now"],
    [-5_000, "now"],
    [61 * 60_000, "1h"],
    [49 * 3_600_000, "2d"],
    [5 * 60_000, "5m"],
  ])("formatAge of %d ms", (ms, text) => {
    expect(formatAge(ago(ms), now)).toBe(text);
  });
  it.each([
    [59_000, "now"],
    [-60_000, "now"],
    [90 * 60_000, "1h ago"],
    [3 * 60_000, "3m ago"],
  ])("relativeTime of %d ms", (ms, text) => {
    expect(relativeTime(ago(ms), now)).toBe(text);
  });
  it("two days ago is a local date and time", () => {
    const at = ago(2 * 86_400_000);
    expect(relativeTime(at, now)).toBe(new Date(at).toLocaleString());
  });
});

const comment = (id: number, parent: number | null, at: string): CommentInfo => ({
  id,
  parent_id: parent,
  author_name: "ada",
  body: `c${id}`,
  created_at: at,
});
const shape = (threads: ReturnType<typeof buildCommentThreads>): unknown =>
  threads.map((t) => (t.children.length ? [t.id, shape(t.children)] : t.id));

describe("buildCommentThreads", () => {
  it.each([
    [
      "replies oldest first whatever the order",
      [comment(3, 1, "03"), comment(2, 1, "02"), comment(1, null, "01")],
      [[1, [2, 3]]],
    ],
    ["a reply to a missing comment is a root", [comment(5, 99, "02"), comment(1, null, "01")], [1, 5]],
    ["replies at every depth", [comment(1, null, "1"), comment(2, 1, "2"), comment(3, 2, "3")], [[1, [[2, [3]]]]]],
    ["roots oldest first", [comment(2, null, "2026-02"), comment(1, null, "2026-01")], [1, 2]],
  ])("%s", (_, comments, expected) => {
    expect(shape(buildCommentThreads(comments))).toEqual(expected);
  });
  it.each([
    ["Enter", false, false, true],
    ["Enter", true, false, false],
    ["Enter", true, true, true],
    ["a", false, false, false],
  ])("key %s shift %s reply %s posts: %s", (key, shift, reply, posts) => {
    expect(postsComment(key, shift, reply)).toBe(posts);
  });
});
