// @vitest-environment node
import { afterAll, describe, expect, it } from "vitest";
import {
  calendarCellLevel,
  calendarGrid,
  calendarTotal,
  heatBars,
  moreFilesText,
  pageCount,
  plural,
  relativeTime,
} from "./activityRules";
import { addButtonText, folderCounts, patternIcon, selectionText, suggestions, withPending } from "./watchRules";

// A zone with a daylight-saving change inside the grid's 26 weeks.
const zone = process.env.TZ;
process.env.TZ = "Europe/Paris";
afterAll(() => {
  process.env.TZ = zone;
});

describe("calendar grid", () => {
  it("ends with the current week on a Wednesday, starting on the Sunday 25 weeks before", () => {
    const wednesday = new Date(2025, 2, 5, 15, 30); // 5 March 2025
    const { weeks } = calendarGrid(wednesday, []);
    expect(weeks).toHaveLength(26);
    expect(weeks[0][0].key).toBe("2024-09-08");
    expect(weeks[25].map((c) => [c.key, c.future])).toEqual([
      ["2025-03-02", false],
      ["2025-03-03", false],
      ["2025-03-04", false],
      ["2025-03-05", false],
      ["2025-03-06", true],
      ["2025-03-07", true],
      ["2025-03-08", true],
    ]);
  });

  it("keeps every cell on its own date across a daylight-saving change", () => {
    // The clocks go back on 27 October 2024 in Paris; that day has 25 hours.
    const { weeks } = calendarGrid(new Date(2025, 2, 5), [{ date: "2024-10-28", count: 4 }]);
    const cells = weeks.flat();
    const keys = cells.map((c) => c.key);
    expect(new Set(keys).size).toBe(182);
    expect(keys).toContain("2024-10-27");
    expect(cells.find((c) => c.key === "2024-10-28")?.count).toBe(4);
    expect(cells.every((c) => c.date.getHours() === 0)).toBe(true);
    expect(weeks.every((w) => w[0].date.getDay() === 0)).toBe(true);
  });

  it("labels the first column and every change of month", () => {
    const { months } = calendarGrid(new Date(2025, 2, 5), []);
    expect(months[0]).toEqual({ week: 0, label: "Sep" });
    expect(months.map((m) => m.label)).toEqual(["Sep", "Oct", "Nov", "Dec", "Jan", "Feb", "Mar"]);
  });

  it.each([
    [-1, 0],
    [0, 0],
    [1, 1],
    [2, 1],
    [3, 2],
    [5, 2],
    [6, 3],
  ])("a count of %i has level %i", (count, level) => expect(calendarCellLevel(count)).toBe(level));

  it("counts entries outside the grid in the total", () => {
    const total = calendarTotal([
      { date: "2001-01-01", count: 5 },
      { date: "2025-03-04", count: 1 },
    ]);
    expect(total).toBe(6);
    expect(plural(1, "commit")).toBe("1 commit");
    expect(plural(6, "commit")).toBe("6 commits");
  });
});

describe("activity texts", () => {
  const now = Date.parse("2025-03-05T12:00:00Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [ago(59_000), "just now"],
    [ago(-5_000), "just now"],
    [ago(60_000), "1m ago"],
    [ago(61 * 60_000), "1h ago"],
    [ago(2 * 86_400_000), new Date(now - 2 * 86_400_000).toLocaleDateString()],
  ])("%s reads %s", (when, text) => expect(relativeTime(when, now)).toBe(text));

  it.each([
    [41, 3],
    [40, 2],
    [0, 0],
  ])("%i commits make %i pages", (total, pages) => expect(pageCount(total, 20)).toBe(pages));

  it("adds the files the server did not list", () => {
    expect(moreFilesText(12, 10)).toBe("+2 more files");
    expect(moreFilesText(10, 10)).toBeNull();
  });

  it("measures the first ten bars against the largest count", () => {
    const bars = heatBars(Array.from({ length: 12 }, (_, i) => ({ path_prefix: `d${i}`, change_count: 12 - i })));
    expect(bars).toHaveLength(10);
    expect(bars[0].percent).toBe(100);
    expect(bars[9].percent).toBe(25);
    expect(heatBars([{ path_prefix: "x", change_count: 0 }])[0].percent).toBe(0);
  });
});

describe("watch suggestions", () => {
  const files = [{ path: "Content/A/x.uasset" }, { path: "Content/A/B/y.uasset" }];
  it("lists folders with their counts, then files", () => {
    expect(suggestions("", files, []).map((s) => [s.pattern, s.kind === "folder" ? s.count : null])).toEqual([
      ["Content/**", 2],
      ["Content/A/**", 2],
      ["Content/A/B/**", 1],
      ["Content/A/x.uasset", null],
      ["Content/A/B/y.uasset", null],
    ]);
    expect(folderCounts(files).map((f) => f.path)).toEqual(["Content", "Content/A", "Content/A/B"]);
  });

  it("leaves out what is pending and what does not match, case ignored", () => {
    const pending = ["Content/A/**", "Content/A/x.uasset"];
    expect(suggestions(" a/B ", files, pending).map((s) => s.pattern)).toEqual([
      "Content/A/B/**",
      "Content/A/B/y.uasset",
    ]);
    expect(suggestions("", files, pending).map((s) => s.pattern)).toEqual([
      "Content/**",
      "Content/A/B/**",
      "Content/A/B/y.uasset",
    ]);
  });

  it("shows only folders past 30 of them", () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ path: `F${String(i).padStart(2, "0")}/a.uasset` }));
    const list = suggestions("", many, []);
    expect(list).toHaveLength(30);
    expect(list.every((s) => s.kind === "folder")).toBe(true);
  });

  it.each([
    ["Content/**", "folder"],
    ["*.fbx", "none"],
    ["Content/Maps/A.umap", "file"],
  ])("%s shows the %s icon", (pattern, icon) => expect(patternIcon(pattern)).toBe(icon));

  it.each([
    [0, "No assets selected.", "Add watch"],
    [1, "1 selected - will create 1 watch.", "Add watch"],
    [3, "3 selected - will create 3 watches.", "Add 3 watches"],
  ])("%i pending", (n, text, button) => {
    expect(selectionText(n)).toBe(text);
    expect(addButtonText(n)).toBe(button);
  });

  it("adds a trimmed pattern once", () => {
    expect(withPending(["a"], " a ")).toEqual(["a"]);
    expect(withPending(["a"], "  ")).toEqual(["a"]);
    expect(withPending(["a"], " *.fbx")).toEqual(["a", "*.fbx"]);
  });
});
