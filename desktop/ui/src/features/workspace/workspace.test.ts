import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FileStatus, UploadProgress, WorkspaceRecord } from "../../commands/records";
import { accountColor } from "../../lib/accountColor";
import { file } from "../../lib/fileRecord.testing";
import {
  actionFiles,
  chipCounts,
  countText,
  fileFilter,
  fileStatusIcon,
  filterFiles,
  historyTarget,
  lockHolderText,
  sizeText,
  statusBadge,
  type BarAction,
  type ChipKey,
} from "./fileStatus";
import {
  clickFile,
  clickFolder,
  fileTreeFromStatuses,
  filteredTree,
  rightClickFolder,
  visibleTreeRows,
  type Selection,
} from "./fileTree";
import { UploadProgressFeed } from "./progressFeed";
import { DroppedForSwitch, RepoGate } from "./repoGate";
import {
  checkinFailureText,
  checkinText,
  committingLine,
  downloadMeasure,
  forceSyncTexts,
  sendingOrdinal,
  uploadDrawDelay,
  syncBadge,
  syncNotice,
  syncTooltip,
  uploadTitle,
} from "./transferTexts";
import { afterCheckin, newTab, pendingCounter, tabEntries } from "./workspaceTab";

const repo = (id: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord => ({
  workspace_id: id,
  account_key: "https://vcs.local|ada",
  workspace_name: "",
  id: "7",
  name: `repo-${id}`,
  server_url: "https://vcs.local",
  local_path: `/work/${id}`,
  last_synced: null,
  last_synced_revision: null,
  ...extra,
});

describe("tab entries", () => {
  it("names, pending counts and the upload spinner; no dots with one account", () => {
    const a = { ...newTab(repo("a", { workspace_name: "Mine" })), files: [file("x", { status: "untracked" })] };
    const b = newTab(repo("b", { account_key: "" }));
    const entries = tabEntries(["a", "b", "gone"], { a, b }, "b");
    expect(entries).toEqual([
      { id: "a", name: "Mine", pendingCount: 1, isUploading: false },
      { id: "b", name: "repo-b", pendingCount: 0, isUploading: true },
      { id: "gone", name: "", pendingCount: 0, isUploading: false },
    ]);
  });

  it("a kept pending count follows the tab's files and marks", () => {
    const count = pendingCounter();
    const files = [file("x", { status: "untracked" }), file("y", {}), file("z", { status: "untracked" })];
    const tab = { ...newTab(repo("a")), files };
    expect(count(tab)).toBe(2);
    expect(count({ ...tab, deletedPaths: new Set(["y"]) })).toBe(3);
    expect(count({ ...tab, dismissedPaths: new Set(["x"]) })).toBe(1);
    expect(count({ ...tab, files: files.slice(1) })).toBe(1);
    expect(count(tab)).toBe(2);
    expect(tabEntries(["a"], { a: tab }, null, count)[0].pendingCount).toBe(2);
  });

  it("gives every keyed tab its dot once two accounts are open", () => {
    const tabs = {
      a: newTab(repo("a")),
      b: newTab(repo("b", { account_key: "https://other:8443|bob|x", server_url: "https://other:8443" })),
      c: newTab(repo("c", { account_key: "" })),
    };
    const [a, b, c] = tabEntries(["a", "b", "c"], tabs, null);
    expect([a.accountColor, a.accountTitle]).toEqual([
      accountColor("https://vcs.local|ada"),
      "ada @ https://vcs.local",
    ]);
    expect(b.accountTitle).toBe("x @ https://other:8443");
    expect(c.accountColor).toBeUndefined();
  });
});

const paths = (files: FileStatus[]) => files.map((f) => f.path);

describe("tree and rows", () => {
  const files = ["b/z.txt", "a/2.txt", "top.txt", "a/1.txt", "a/sub/deep.txt", "B/y.txt"].map((p) => file(p));
  const root = fileTreeFromStatuses(files);

  it("sorts folders and files by name and lists descendants sub-folders first", () => {
    expect(root.children.map((c) => c.name)).toEqual(["a", "b", "B"]);
    const a = root.children[0];
    expect(a.descendantFilePaths).toEqual(["a/sub/deep.txt", "a/1.txt", "a/2.txt"]);
    expect(a.children[0].fullPath).toBe("a/sub");
    expect(root.descendantFilePaths).toHaveLength(6);
  });

  it("puts a folder's files together wherever they come in the listing", () => {
    const tree = fileTreeFromStatuses(["x/s/1", "y/1", "x/2", "/x/3", "x/s/0", "y/1b"].map((p) => file(p)));
    expect(tree.children.map((c) => c.fullPath)).toEqual(["x", "y"]);
    const [x, y] = tree.children;
    expect(x.files.map((f) => f.fullPath)).toEqual(["x/2", "/x/3"]);
    expect(x.children.map((c) => [c.fullPath, c.files.map((f) => f.name)])).toEqual([["x/s", ["0", "1"]]]);
    expect(x.descendantFilePaths).toEqual(["x/s/0", "x/s/1", "x/2", "/x/3"]);
    expect(y.descendantFilePaths).toEqual(["y/1", "y/1b"]);
  });

  it.each([
    ["nothing expanded", [], ["folder a 0", "folder b 0", "folder B 0", "file top.txt 0"]],
    [
      "a expanded, a/sub not",
      ["a"],
      ["folder a 0", "folder sub 1", "file 1.txt 1", "file 2.txt 1", "folder b 0", "folder B 0", "file top.txt 0"],
    ],
    ["a/sub expanded under a collapsed a", ["a/sub"], ["folder a 0", "folder b 0", "folder B 0", "file top.txt 0"]],
  ])("%s", (_, open, rows) => {
    const set = new Set(open);
    expect(visibleTreeRows(root, (p) => set.has(p)).map((r) => `${r.type} ${r.node.name} ${r.depth}`)).toEqual(rows);
  });
});

describe("the shown tree cut from the listing's", () => {
  const files = [
    file("Content/Maps/Hub.umap", { sync_status: "modified" }),
    file("Content/Maps/Arena.umap"),
    file("Content/Props/Crate.uasset", { is_locked: true }),
    file("Content/Props/Barrel.uasset"),
    file("Source/Game.cpp", { sync_status: "modified" }),
    file("README.md"),
    file("/Loose/lead.txt"),
  ];
  const whole = fileTreeFromStatuses(files);
  // Every row with everything expanded, and what each folder holds.
  const shape = (root: ReturnType<typeof fileTreeFromStatuses>) => [
    root.descendantFilePaths.join(","),
    ...visibleTreeRows(root, () => true).map(
      (r) => `${r.type} ${r.node.fullPath} ${r.depth} ${r.node.descendantFilePaths.join(",")}`,
    ),
  ];
  it.each([
    ["one folder's name, any case", "PROPS", []],
    ["a part of two folders", "a", []],
    ["a chip", "", ["modified"]],
    ["search and chip", "content", ["locked"]],
    ["nothing passes", "zzz", []],
    ["everything passes", "", ["synced", "modified", "locked"]],
    ["a path beginning with a slash", "loose/", []],
  ])("is the tree built from the filtered files: %s", (_, search, on) => {
    const active = new Set(on as ChipKey[]);
    const keep = fileFilter(search, active)!;
    const cut = filteredTree(whole, (n) => keep(n.fileStatus!, n.searchPath));
    expect(shape(cut)).toEqual(shape(fileTreeFromStatuses(filterFiles(files, search, active))));
  });

  it("keeps the listing's own folders where every file passes", () => {
    const cut = filteredTree(whole, (n) => n.fullPath.startsWith("Content/Maps"));
    const content = whole.children.find((c) => c.name === "Content")!;
    expect(cut.children).toHaveLength(1);
    expect(cut.children[0]).not.toBe(content);
    expect(cut.children[0].children).toEqual([content.children[0]]);
    expect(cut.children[0].children[0]).toBe(content.children[0]);
    expect(filteredTree(whole, () => true)).toBe(whole);
  });

  it("has no filter for a blank search and no chip", () => expect(fileFilter("  ", new Set())).toBeNull());
});

describe("clicks by modifier", () => {
  const visible = ["a", "b", "c", "d"];
  const sel = (paths: string[], anchor: string | null = null): Selection => ({ paths: new Set(paths), anchor });
  const plain = { shift: false, toggle: false };
  const shift = { shift: true, toggle: false };
  const ctrl = { shift: false, toggle: true };
  const both = { shift: true, toggle: true };

  it.each([
    ["plain selects only it", sel(["a", "b"]), "c", plain, ["c"], "c"],
    ["plain on the only selected clears", sel(["c"], "c"), "c", plain, [], "c"],
    ["control toggles on", sel(["a"], "a"), "c", ctrl, ["a", "c"], "c"],
    ["control toggles off", sel(["a", "c"], "a"), "c", ctrl, ["a"], "c"],
    ["shift takes the range from the anchor", sel(["d"], "b"), "d", shift, ["b", "c", "d"], "b"],
    ["shift upwards", sel([], "d"), "b", shift, ["b", "c", "d"], "d"],
    ["shift and control add the range", sel(["a"], "c"), "d", both, ["a", "c", "d"], "c"],
    ["shift with the anchor not visible acts as a plain click", sel(["x"], "x"), "b", shift, ["b"], "x"],
    ["shift and control with the anchor not visible toggle", sel(["a"], "x"), "b", both, ["a", "b"], "x"],
  ])("file: %s", (_, before, path, mods, after, anchor) => {
    const next = clickFile(before, path, visible, mods);
    expect([...next.paths].sort()).toEqual(after);
    expect(next.anchor).toBe(anchor);
  });

  const folder = ["f/1", "f/2"];
  it.each([
    ["plain selects its files", sel(["x"]), plain, ["f/1", "f/2"], "f/1"],
    ["plain when exactly its files clears", sel(folder), plain, [], "f/1"],
    ["control adds them", sel(["x"]), ctrl, ["f/1", "f/2", "x"], "f/1"],
    ["control removes them when all are in", sel(["x", ...folder]), ctrl, ["x"], "f/1"],
    ["shift adds them and keeps the anchor", sel(["x"], "x"), shift, ["f/1", "f/2", "x"], "x"],
  ])("folder: %s", (_, before, mods, after, anchor) => {
    const next = clickFolder(before, folder, mods);
    expect([...next.paths].sort()).toEqual(after);
    expect(next.anchor).toBe(anchor);
  });

  it("a right click on a folder keeps a selection that holds all its files", () => {
    const s = sel(["x", ...folder], "x");
    expect(rightClickFolder(s, folder)).toBe(s);
    expect([...rightClickFolder(sel(["f/1"]), folder).paths]).toEqual(folder);
  });
});

describe("chips and the count text", () => {
  const files = [
    file("a"),
    file("b", { is_locked: true }),
    file("c", { sync_status: "out_of_date" }),
    file("d", { sync_status: "local_only", status: "untracked" }),
    file("Docs/E.md", { sync_status: "server_only" }),
  ];
  it("counts a synced locked file twice but the synced chip does not keep it", () => {
    expect(chipCounts(files)).toEqual({
      synced: 2,
      modified: 1,
      local_only: 0 + 1,
      server_only: 1,
      locked: 1,
      deleted: 0,
    });
    expect(paths([...filterFiles(files, "", new Set<ChipKey>(["synced"]))])).toEqual(["a"]);
  });
  it.each([
    ["no filter", "", [], ["a", "b", "c", "d", "Docs/E.md"], "5 files"],
    ["search ignores case and blanks around", "  docs/e ", [], ["Docs/E.md"], "1 / 5 files"],
    ["chips keep any of them", "", ["modified", "locked"], ["b", "c"], "2 / 5 files"],
    ["search and chip both", "b", ["modified"], [], "0 / 5 files"],
    ["blanks only still count as a search in the text", " ", [], ["a", "b", "c", "d", "Docs/E.md"], "5 / 5 files"],
  ])("%s", (_, search, on, kept, text) => {
    const active = new Set(on as ChipKey[]);
    const shown = filterFiles(files, search, active);
    expect(paths([...shown])).toEqual(kept);
    expect(countText(shown.length, files.length, search, active)).toBe(text);
  });
});

describe("icon, badge and columns", () => {
  it.each([
    ["marked", file("a", { is_locked: true, locked_by: "bob" }), true, "danger", "Marked for delete", "deleted"],
    [
      "locked by another",
      file("a", { is_locked: true, locked_by: "bob", status: "locked" }),
      false,
      "danger",
      "Locked by bob",
      "locked",
    ],
    [
      "checked out",
      file("a", { is_locked: true, status: "locked" }),
      false,
      "warning",
      "Checked out by you - editable",
      "checked out",
    ],
    [
      "local only",
      file("a", { sync_status: "local_only", status: "untracked" }),
      false,
      "purple",
      "Local only - not on the server yet",
      "untracked",
    ],
    [
      "pending",
      file("a", { sync_status: "pending", status: "added" }),
      false,
      "purple",
      "Local only - not on the server yet",
      "added",
    ],
    ["deleted on server", file("a", { sync_status: "deleted" }), false, "danger", "Deleted", "pristine"],
    [
      "out of date",
      file("a", { sync_status: "out_of_date", status: "out_of_date" }),
      false,
      "warning",
      "Modified / out of date",
      "out_of_date",
    ],
    [
      "server only",
      file("a", { sync_status: "server_only" }),
      false,
      "blue",
      "On server only - not downloaded",
      "pristine",
    ],
    ["synced", file("a"), false, "success", "Synced - tracked, read-only", "pristine"],
    ["anything else", file("a", { sync_status: "odd", status: "weird" }), false, "neutral", "Tracked", "weird"],
  ])("%s", (_, f, marked, tone, tooltip, word) => {
    expect(fileStatusIcon(f, marked)).toEqual({ tone, tooltip });
    expect(statusBadge(f, marked).word).toBe(word);
  });

  it.each([
    ["checked out", file("a", { is_locked: true }), "warning"],
    ["unknown word falls back to tracked", file("a", { status: "weird" }), "success"],
    ["untracked", file("a", { status: "untracked" }), "purple"],
    ["pristine", file("a"), "neutral"],
  ])("badge colour: %s", (_, f, tone) => expect(statusBadge(f, false).tone).toBe(tone));

  it.each([
    [file("a", { is_locked: true }), "ada"],
    [file("a", { is_locked: true, locked_by: "bob" }), "bob"],
    [file("a"), "-"],
  ])("lock holder %#", (f, text) => expect(lockHolderText(f, "ada")).toBe(text));

  it.each([
    [null, ""],
    [0, ""],
    [1536, "1.5 KB"],
    [2_097_152, "2 MB"],
  ])("size %j", (size, text) => expect(sizeText(file("a", { file_size: size }))).toBe(text));
});

describe("selection bar conditions", () => {
  const mine = file("mine", { is_locked: true, status: "locked" });
  const theirs = file("theirs", { is_locked: true, locked_by: "bob" });
  const fresh = file("new", { status: "untracked", sync_status: "local_only" });
  const remote = file("remote", { sync_status: "server_only" });
  const plain = file("plain");
  const marked = file("marked");
  const all = [mine, theirs, fresh, remote, plain, marked];
  it.each([
    ["add", ["new"]],
    ["checkout", ["plain", "marked"]],
    ["checkin", ["mine", "marked"]],
    ["revert", ["mine", "marked"]],
    ["delete", ["mine", "remote", "plain"]],
    ["download", ["remote"]],
  ])("%s acts on %j", (action, acted) => {
    expect(paths(actionFiles(action as BarAction, all, new Set(["marked"])))).toEqual(acted);
  });
});

describe("history target", () => {
  const byPath = new Map(
    ["a/b/1", "a/b/2", "a/c/3", "x/4", "a/new"].map((p) => [p, file(p, p === "a/new" ? { status: "untracked" } : {})]),
  );
  it.each([
    [["a/b/1"], { path: "a/b/1", isFolder: false }],
    [["a/b/1", "a/b/2"], { path: "a/b", isFolder: true }],
    [["a/b/1", "a/c/3"], { path: "a", isFolder: true }],
    [["a/b/1", "x/4"], { path: "", isFolder: true }],
    [["a/new", "a/b/1"], { path: "a/b/1", isFolder: false }],
    [["a/new", "gone"], null],
  ])("%j", (selected, target) => expect(historyTarget(selected, byPath)).toEqual(target));
});

describe("sync and check-in texts", () => {
  it.each([
    [0, "Sync files from server", "0"],
    [1, "Sync (1 file available)", "1"],
    [99, "Sync (99 files available)", "99"],
    [150, "Sync (150 files available)", "99+"],
  ])("pending %d", (n, tooltip, badge) => {
    expect(syncTooltip(n)).toBe(tooltip);
    expect(syncBadge(n)).toBe(badge);
  });

  it.each([
    [
      0,
      "Force Sync",
      "This will overwrite all local files with the server version. Any unsaved local changes will be lost. Are you sure?",
      "Force Sync",
    ],
    [
      1,
      "Force Sync (1 file)",
      "This will overwrite 1 selected file(s) with the server version. Any unsaved local changes on these files will be lost. Are you sure?",
      "Force Sync 1 file",
    ],
    [
      3,
      "Force Sync (3 files)",
      "This will overwrite 3 selected file(s) with the server version. Any unsaved local changes on these files will be lost. Are you sure?",
      "Force Sync 3 files",
    ],
  ])("force sync of %d", (n, title, text, button) => expect(forceSyncTexts(n)).toEqual({ title, text, button }));

  it.each([
    [{ downloaded: 1, removed: 0, failed: 0, failures: [] }, false, "Sync complete: 1 file updated"],
    [{ downloaded: 0, removed: 0, failed: 0, failures: [] }, true, "Force sync: already up to date"],
    [{ downloaded: 4, removed: 2, failed: 0, failures: [] }, false, "Sync complete: 4 files updated, 2 removed"],
    [{ downloaded: 0, removed: 1, failed: 0, failures: [] }, true, "Force sync complete: 1 removed"],
    [
      { downloaded: 2, removed: 0, failed: 1, failures: ["a.txt: disk full"] },
      false,
      "Sync incomplete: 2 files updated, 1 failed (a.txt: disk full)",
    ],
    [
      { downloaded: 0, removed: 0, failed: 3, failures: ["a: x", "b: y", "c: z"] },
      true,
      "Force sync incomplete: 3 failed (a: x and 2 more)",
    ],
  ])("notice %j force %s", (result, force, text) => expect(syncNotice(result, force)).toBe(text));

  it.each([
    [2, 1, "2 file(s) checked in, 1 file(s) deleted."],
    [1, 0, "1 file(s) checked in."],
    [0, 3, "3 file(s) deleted."],
  ])("check-in of %d and %d", (up, del, text) => expect(checkinText(up, del)).toBe(text));

  it.each([
    ["Operation cancelled: Upload cancelled", "Upload cancelled by user."],
    ["Server error: 500", "Server error: 500"],
  ])("failure %j", (text, shown) => expect(checkinFailureText(text)).toBe(shown));

  it.each([
    ["committing", "Committing Files..."],
    ["chunking", "Analyzing Files..."],
    ["checking", "Checking Existing Chunks..."],
    ["uploading", "Uploading Files..."],
    [undefined, "Uploading Files..."],
  ])("upload title for %s", (phase, title) => expect(uploadTitle(phase)).toBe(title));

  // The upload counts the files done; the dialog names the one being sent.
  it.each([
    [0, 1, 1],
    [1, 3, 2],
    [3, 3, 3],
    [0, 0, 0],
  ])("sending after %d of %d: file %d", (done, total, shown) => expect(sendingOrdinal(done, total)).toBe(shown));

  it.each([
    [0, 1, "Committing 1 file(s)..."],
    [50, 120, "50/120 file(s) committed"],
    [120, 120, "120/120 file(s) committed"],
  ])("committing %d of %d", (done, total, line) => expect(committingLine(done, total)).toBe(line));
});

describe("thinning of upload progress", () => {
  const payload = (phase: string, bytes = 0) => ({ phase, bytes_uploaded: bytes }) as UploadProgress;
  it.each([
    ["uploading 100 ms after the last uploading drawn", "uploading", 1100, { at: 1000, phase: "uploading" }, 200],
    ["uploading 250 ms after", "uploading", 1250, { at: 1000, phase: "uploading" }, 50],
    ["uploading 300 ms after", "uploading", 1300, { at: 1000, phase: "uploading" }, 0],
    ["committing at the same moment", "committing", 1000, { at: 1000, phase: "uploading" }, 0],
    ["chunking 1 ms after an uploading", "chunking", 1001, { at: 1000, phase: "uploading" }, 0],
    ["chunking 1 ms after a chunking", "chunking", 1001, { at: 1000, phase: "chunking" }, 299],
    ["the first payload", "uploading", 5, null, 0],
  ])("%s", (_, phase, now, last, delay) => expect(uploadDrawDelay(payload(phase), now, last)).toBe(delay));

  describe("the dialog's feed", () => {
    beforeEach(() => vi.useFakeTimers({ now: 10_000 }));
    afterEach(() => vi.useRealTimers());

    // 1,000 payloads of `phase` a second for three seconds, one a
    // millisecond; the (fake) clock of each drawing is recorded.
    const flood = (feed: UploadProgressFeed, phase: string, drawn: number[]) => {
      feed.subscribe(() => drawn.push(Date.now()));
      for (let i = 1; i <= 3000; i++) {
        feed.push(payload(phase, i));
        vi.advanceTimersByTime(1);
      }
    };
    // The drawings within [from, from + 1,000 ms], both ends included.
    const inSecond = (drawn: number[], from: number) => drawn.filter((at) => at >= from && at <= from + 1000).length;

    it.each(["uploading", "chunking"])("never redraws more than 4 times in a second for %s payloads", (phase) => {
      const feed = new UploadProgressFeed();
      const drawn: number[] = [];
      flood(feed, phase, drawn);
      // Any one-second window: each starting at a drawing holds the most.
      expect(Math.max(...drawn.map((at) => inSecond(drawn, at)))).toBe(4);
      // The progress still moves: every second of the run shows some of it.
      for (let from = 10_000; from < 12_000; from += 1000) expect(inSecond(drawn, from)).toBeGreaterThanOrEqual(3);
      // The newest payload is drawn once its wait ends, not dropped.
      vi.advanceTimersByTime(1000);
      expect(feed.current()?.bytes_uploaded).toBe(3000);
    });

    it("draws a change of phase at once and drops what waited", () => {
      const feed = new UploadProgressFeed();
      feed.push(payload("uploading", 1));
      feed.push(payload("uploading", 2));
      expect(feed.current()?.bytes_uploaded).toBe(1);
      feed.push(payload("committing", 3));
      expect(feed.current()?.phase).toBe("committing");
      vi.advanceTimersByTime(1000);
      expect(feed.current()?.bytes_uploaded).toBe(3);
    });

    it("after a reset shows nothing, and nothing of the last upload comes later", () => {
      const feed = new UploadProgressFeed();
      let redraws = 0;
      feed.subscribe(() => redraws++);
      feed.push(payload("uploading", 1));
      feed.push(payload("uploading", 2));
      feed.reset();
      vi.advanceTimersByTime(1000);
      expect(feed.current()).toBeNull();
      expect(redraws).toBe(2);
      // A new upload starts drawing at once.
      feed.push(payload("uploading", 7));
      expect(feed.current()?.bytes_uploaded).toBe(7);
    });
  });
});

describe("download measure", () => {
  const p = (extra: object) => ({
    phase: "downloading",
    current_file: "a",
    current_file_index: 1,
    total_files: 4,
    bytes_downloaded: 0,
    total_bytes: 0,
    speed_bytes_per_sec: 0,
    eta_seconds: 0,
    ...extra,
  });
  it.each([
    ["bytes", { bytes_downloaded: 512, total_bytes: 2048 }, 0.25, "512 B / 2 KB"],
    ["bytes without a total", { bytes_downloaded: 2048 }, 0.25, "2 KB"],
    ["files", {}, 0.25, "1/4 files"],
    ["nothing", { total_files: 0, current_file_index: 0 }, 0, "0/0 files"],
  ])("%s", (_, extra, fraction, amount) => expect(downloadMeasure(p(extra))).toEqual({ fraction, amount }));
});

describe("after a check-in", () => {
  it("drops deleted files, marks uploads synced and clears their marks", () => {
    const tab = {
      ...newTab(repo("a")),
      files: [file("up", { is_locked: true, status: "locked" }), file("del"), file("other", { is_locked: true })],
      deletedPaths: new Set(["del", "kept"]),
    };
    const patch = afterCheckin(tab, ["up"], ["del"]);
    expect(patch.files).toEqual([
      file("up", { status: "tracked", sync_status: "synced" }),
      file("other", { is_locked: true }),
    ]);
    expect([...patch.deletedPaths!]).toEqual(["kept"]);
    expect(afterCheckin(tab, ["up"], []).deletedPaths).toBe(tab.deletedPaths);
  });
});

// Lets every promise step that can run, run: no clock involved.
async function settle() {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

// A reply the test answers when it chooses.
function later<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("the open-repository gate", () => {
  it("a switch waits for the open tab's commands, and holds new ones until it answers", async () => {
    const gate = new RepoGate();
    gate.setOpen("a");
    const log: string[] = [];
    const read = later<string>();
    const reading = gate.run("a", () => {
      log.push("send read a");
      return read.promise;
    });
    const switchReply = later<null>();
    const switching = gate.switchTo("b", () => {
      log.push("send switch b");
      return switchReply.promise;
    });
    const forB = gate.run("b", async () => {
      log.push("send read b");
      return "b";
    });
    const forA = gate.run("a", async () => {
      log.push("send late a");
      return "a";
    });
    await settle();
    expect(log).toEqual(["send read a"]);
    read.resolve("a data");
    await expect(reading).resolves.toBe("a data");
    await settle();
    expect(log).toEqual(["send read a", "send switch b"]);
    switchReply.resolve(null);
    await switching;
    await expect(forB).resolves.toBe("b");
    await expect(forA).rejects.toBeInstanceOf(DroppedForSwitch);
    expect(log).toEqual(["send read a", "send switch b", "send read b"]);
    expect(gate.open).toBe("b");
  });

  it("a transfer holds a switch only until it has started; a failed switch keeps the open tab", async () => {
    const gate = new RepoGate();
    gate.setOpen("a");
    const started = later<void>();
    const upload = later<null>();
    void gate.run("a", () => upload.promise, started.promise);
    let sent = false;
    const switching = gate.switchTo("b", async () => {
      sent = true;
      throw { code: "REPO_NOT_FOUND" };
    });
    await settle();
    expect(sent).toBe(false);
    started.resolve();
    await expect(switching).rejects.toEqual({ code: "REPO_NOT_FOUND" });
    expect(sent).toBe(true);
    expect(gate.open).toBe("a");
    upload.resolve(null);
  });
});
