import { describe, expect, it } from "vitest";
import { contextMenuPlace } from "../components/contextMenuPlace";
import { file } from "./fileRecord.testing";
import { formatBitrate, formatDateTime, formatShortDate, localDate, localDateTime, localHourMinute } from "./format";
import { hasCodeFiles, isPendingFile, isSingleFolderName, proposedRepositoryName } from "./workspace";

describe("isPendingFile", () => {
  const none = new Set<string>();
  it.each([
    ["a synced file", file("a"), none, none, false],
    ["checked out, status locked", file("a", { is_locked: true, status: "locked" }), none, none, true],
    ["checked out and edited", file("a", { is_locked: true, modified: true }), none, none, true],
    ["checked out, unedited, not locked status", file("a", { is_locked: true }), none, none, false],
    [
      "locked by another user and edited",
      file("a", { is_locked: true, locked_by: "bob", modified: true }),
      none,
      none,
      false,
    ],
    ["untracked, not checked out", file("a", { status: "untracked" }), none, none, true],
    ["marked for delete", file("a"), new Set(["a"]), none, true],
    ["checked out but dismissed", file("a", { is_locked: true, status: "locked" }), none, new Set(["a"]), false],
    ["marked for delete but dismissed", file("a"), new Set(["a"]), new Set(["a"]), false],
  ])("%s", (_, f, deletedPaths, dismissedPaths, pending) => {
    expect(isPendingFile(f, { deletedPaths, dismissedPaths })).toBe(pending);
  });
});

describe("formatBitrate", () => {
  it.each([
    [125_000, "1 Mbit/s"],
    [312.5, "2.5 Kbit/s"],
    [156_250_000, "1.25 Gbit/s"],
    [0, "0 Kbit/s"],
    [-5, "0 Kbit/s"],
    [Number.NaN, "0 Kbit/s"],
    [124_999, "1000 Kbit/s"],
    [125_000_000, "1 Gbit/s"],
  ])("%d B/s is %s", (bytes, text) => expect(formatBitrate(bytes)).toBe(text));
});

describe("formatShortDate", () => {
  it.each([
    ["", ""],
    [null, ""],
    ["not a date", ""],
  ])("%j gives %j", (text, shown) => expect(formatShortDate(text)).toBe(shown));
  it("writes a valid date with its year and day", () => {
    const shown = formatShortDate("2026-03-05T12:00:00Z");
    expect(shown).toMatch(/2026/);
    expect(shown).toMatch(/5/);
  });
});

// The kept formatters write what the Date methods they replace write.
describe("dates as the Date methods write them", () => {
  const dates = ["2026-03-05T12:00:00Z", "1999-12-31T23:59:59Z", "2026-07-04T00:00:00.500Z", "2026-01-01"];
  it.each(dates)("%s", (text) => {
    const date = new Date(text);
    expect(formatShortDate(text)).toBe(
      date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }),
    );
    expect(formatDateTime(text)).toBe(date.toLocaleString());
  });
  it.each([...dates, "not a date"])("%s, from a Date", (text) => {
    const date = new Date(text);
    expect([localDate(date), localDateTime(date), localHourMinute(date)]).toEqual([
      date.toLocaleDateString(),
      date.toLocaleString(),
      date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }),
    ]);
  });
  it("keeps a text that is not a date", () => expect(formatDateTime("soon")).toBe("soon"));
});

describe("names for new repositories and workspaces", () => {
  it.each([
    ["/home/ada/Projects/Game", "Game"],
    ["C:\\Users\\ada\\Game\\", "Game"],
    ["D:\\", ""],
    ["D:\\Game", "Game"],
    ["/", ""],
    ["", ""],
  ])("the folder %j proposes %j", (folder, name) => expect(proposedRepositoryName(folder)).toBe(name));

  it.each([
    ["Game", true],
    ["Game copy", true],
    ["..", false],
    [".", false],
    ["", false],
    ["a/b", false],
    ["..\\up", false],
    ["nul\0byte", false],
  ])("%j is a single folder name: %s", (name, ok) => expect(isSingleFolderName(name)).toBe(ok));
});

describe("hasCodeFiles", () => {
  it.each([
    [["Content/Map.umap"], false],
    [["Source/Game.Build.cs"], true],
    [["Game.UPROJECT"], true],
    [["notes.hpp.txt"], false],
    [[], false],
  ])("%j: %s", (paths, code) => expect(hasCodeFiles(paths)).toBe(code));
});

describe("contextMenuPlace", () => {
  const win = { width: 1000, height: 800 };
  const menu = (rows: number, separators = 0, width = 200) => ({ width, height: rows * 32 + 8 + separators * 9 });
  it.each([
    ["at the pointer", 100, 100, menu(3), { top: 100, left: 100 }],
    // 9 rows: 9 × 32 + 8 = 296 high; its last row ends 8 pixels above the edge.
    ["10 pixels from the bottom", 100, 790, menu(9), { top: 800 - 296 - 8, left: 100 }],
    // Each separator adds its 9 pixels: the last row still ends 8 above the edge.
    ["with two separators", 100, 790, menu(9, 2), { top: 800 - 314 - 8, left: 100 }],
    ["near the right edge", 990, 100, menu(3), { top: 100, left: 1000 - 224 }],
    ["a wide menu near the right edge", 990, 100, menu(3, 0, 300), { top: 100, left: 1000 - 308 }],
    ["never above or left of the margin", -50, -50, menu(3), { top: 8, left: 8 }],
  ])("%s", (_, x, y, size, place) => expect(contextMenuPlace(x, y, size, win)).toEqual(place));
});
