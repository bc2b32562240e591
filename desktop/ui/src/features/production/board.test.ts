// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { BoardInfo, TaskCardInfo, TaskColumnInfo } from "../../commands";
import {
  assigneeChips,
  cardsByColumn,
  columnReorderPlan,
  dueDateArgs,
  dueDateBadge,
  groupByFirstAssignee,
  keepUnchangedLists,
  labelChoices,
  labelHash,
  labelPalette,
  labelStyle,
  myTaskEntries,
  newColumnPosition,
  noFilters,
  parseLabels,
  sortedColumns,
  taskCaption,
  toggledAssignees,
  withCard,
} from "./boardRules";

const column = (id: number, name: string, position: number, extra: Partial<TaskColumnInfo> = {}): TaskColumnInfo => ({
  id,
  name,
  position,
  is_review_target: false,
  is_done: false,
  ...extra,
});

const card = (id: number, extra: Partial<TaskCardInfo> = {}): TaskCardInfo => ({
  id,
  column_id: 1,
  title: `Task ${id}`,
  description: "",
  priority: "normal",
  labels: [],
  due_date: null,
  origin: null,
  assignees: [],
  asset_links: [],
  commit_links: [],
  comment_count: 0,
  cover_attachment_id: null,
  ...extra,
});

const ada = { id: 1, username: "ada" };
const bob = { id: 2, username: "bob" };
const cy = { id: 3, username: "cy" };

describe("labelStyle", () => {
  it.each([
    ["ui", 3732, 0],
    ["UI", 2708, 2],
  ])("hashes %s to %i, palette entry %i", (label, hash, entry) => {
    expect(labelHash(label)).toBe(hash);
    expect(labelStyle(label)).toEqual(labelPalette[entry]);
  });

  it.each([
    ["Art", "accent-pink", "#ffffff"],
    ["BUG", "danger", "#ffffff"],
    ["Bug", "danger", "#ffffff"],
    ["QA", "success", "#ffffff"],
    ["Request", "warning", "rgb(var(--bg-inset))"],
  ])("takes the named colour of %s", (label, background, color) => {
    expect(labelStyle(label)).toEqual({ background: `rgb(var(--${background}))`, color });
  });

  it("keeps the hash within 32 bits for long labels", () => {
    const h = labelHash("a-very-long-label-that-overflows-many-times");
    expect(h).toBeGreaterThanOrEqual(0);
    expect(h).toBeLessThan(2 ** 32);
  });
});

describe("dueDateBadge", () => {
  const noon = Date.parse("2025-03-05T12:00:00Z");
  it.each([
    [null, false, noon, null],
    ["not a date", false, noon, null],
    ["2025-03-05T12:00:00Z", false, noon + 1, "overdue"],
    ["2025-03-05T12:00:00Z", false, noon, "soon"],
    ["2025-03-05T12:00:00Z", false, noon - 2 * 86_400_000 + 1, "soon"],
    ["2025-03-05T12:00:00Z", false, noon - 2 * 86_400_000, "neutral"],
    ["2025-03-05T12:00:00Z", true, noon + 86_400_000, "done"],
  ])("%s (done column %s) at %i is %s", (due, done, now, tone) => {
    expect(dueDateBadge(due, done, now)?.tone ?? null).toBe(tone);
  });
});

describe("visible cards", () => {
  const tasks = [
    card(1, { title: "Fix Door", priority: "high", labels: ["bug"], assignees: [ada] }),
    card(2, { title: "door art", priority: "high", labels: ["art"], assignees: [ada] }),
    card(3, { title: "Door sound", priority: "low", labels: ["bug"], assignees: [bob] }),
    card(4, { title: "Window", priority: "high", labels: ["bug"], assignees: [ada], column_id: 2 }),
    card(5, { title: "Doorway", priority: "high", labels: ["bug"], assignees: [] }),
  ];
  it.each([
    ["no filter", noFilters, [1, 2, 3, 5]],
    ["search ignores case", { ...noFilters, search: "DOOR" }, [1, 2, 3, 5]],
    ["priority", { ...noFilters, priority: "high" }, [1, 2, 5]],
    ["label exact", { ...noFilters, label: "bug" }, [1, 3, 5]],
    ["label case counts", { ...noFilters, label: "Bug" }, []],
    ["my tasks", { ...noFilters, myTasksOnly: true }, [1, 2]],
    ["all combined", { search: "door", priority: "high", label: "bug", myTasksOnly: true }, [1]],
  ])("%s", (_name, filters, ids) => {
    expect((cardsByColumn(tasks, filters, "ada").get(1) ?? []).map((c) => c.id)).toEqual(ids);
  });

  it("keeps the list of each column whose cards did not change, after a move", () => {
    const before = cardsByColumn(tasks, noFilters, "ada");
    const moved = tasks.map((t) => (t.id === 3 ? { ...t, column_id: 2 } : t));
    const after = keepUnchangedLists(before, cardsByColumn(moved, noFilters, "ada"));
    // Column 1 lost a card and column 2 gained it: new lists; a filter
    // that leaves a column's cards as they were keeps its list.
    expect(after.get(1)).not.toBe(before.get(1));
    expect(after.get(2)?.map((c) => c.id)).toEqual([3, 4]);
    const same = keepUnchangedLists(after, cardsByColumn(moved, { ...noFilters, label: "bug" }, "ada"));
    expect(same.get(2)).toBe(after.get(2));
    expect(same.get(1)?.map((c) => c.id)).toEqual([1, 5]);
    // Same cards in another order are another list.
    const reversed = keepUnchangedLists(after, new Map([[2, [...(after.get(2) ?? [])].reverse()]]));
    expect(reversed.get(2)).not.toBe(after.get(2));
  });

  it("groups by first assignee in order of first card, with Unassigned", () => {
    const groups = groupByFirstAssignee([
      card(1, { assignees: [bob, ada] }),
      card(2),
      card(3, { assignees: [ada] }),
      card(4, { assignees: [bob] }),
    ]);
    expect(groups.map((g) => [g.name, g.cards.map((c) => c.id)])).toEqual([
      ["bob", [1, 4]],
      ["Unassigned", [2]],
      ["ada", [3]],
    ]);
  });

  it("offers every label once, by character code", () => {
    expect(labelChoices([card(1, { labels: ["b", "Z"] }), card(2, { labels: ["a", "b"] })])).toEqual(["Z", "a", "b"]);
  });

  it("orders columns by position, ties in board order", () => {
    expect(sortedColumns([column(1, "A", 2), column(2, "B", 0), column(3, "C", 2)]).map((c) => c.name)).toEqual([
      "B",
      "A",
      "C",
    ]);
  });
});

describe("column reorder", () => {
  const abcd = [column(1, "A", 0), column(2, "B", 1), column(3, "C", 2), column(4, "D", 3)];
  const names = (cols: TaskColumnInfo[]) => cols.map((c) => c.name).join("");
  it.each([
    [
      "A on C",
      1,
      3,
      "BCAD",
      [
        [1, 2],
        [2, 0],
        [3, 1],
      ],
    ],
    [
      "D on B",
      4,
      2,
      "ADBC",
      [
        [4, 1],
        [2, 2],
        [3, 3],
      ],
    ],
  ])("%s", (_n, from, to, order, changes) => {
    const plan = columnReorderPlan(abcd, from, to)!;
    expect(names(plan.columns)).toBe(order);
    expect(plan.changes.map((c) => [c.columnId, c.position]).sort()).toEqual([...changes].sort());
  });

  it("sends nothing for a column dropped on itself or an unknown one", () => {
    expect(columnReorderPlan(abcd, 2, 2)).toBeNull();
    expect(columnReorderPlan(abcd, 9, 2)).toBeNull();
  });

  it("renumbers gapped positions and sends only those that moved", () => {
    const gapped = [column(1, "A", 0), column(2, "B", 5), column(3, "C", 9)];
    const plan = columnReorderPlan(gapped, 3, 2)!;
    expect(names(plan.columns)).toBe("ACB");
    expect(plan.changes).toEqual([
      { columnId: 3, position: 1 },
      { columnId: 2, position: 2 },
    ]);
  });

  it.each([
    [[], 0],
    [[column(1, "A", 0), column(2, "B", 5), column(3, "C", 9)], 10],
  ])("a new column after %j takes %i", (cols, position) => {
    expect(newColumnPosition(cols)).toBe(position);
  });
});

describe("card dialog fields", () => {
  it.each([
    ["art, bug,, blueprint ", ["art", "bug", "blueprint"]],
    ["", []],
    [" , ,", []],
  ])("labels %j", (text, labels) => expect(parseLabels(text)).toEqual(labels));

  it.each([
    ["2025-03-05", { dueDate: "2025-03-05T12:00:00Z", clearDueDate: false }],
    ["", { clearDueDate: true }],
  ])("due date %j", (day, args) => expect(dueDateArgs(day)).toEqual(args));

  it("shows a non-manager their own chip and the assigned ones, enabling only their own", () => {
    const chips = assigneeChips([ada, bob, cy], [cy], "ada", false);
    expect(chips.map((c) => [c.user.username, c.assigned, c.enabled])).toEqual([
      ["ada", false, true],
      ["cy", true, false],
    ]);
    expect(assigneeChips([ada, bob, cy], [cy], "ada", true).every((c) => c.enabled)).toBe(true);
  });

  it("adds and removes an assignee by id", () => {
    expect(toggledAssignees([ada], bob)).toEqual([ada, bob]);
    expect(toggledAssignees([ada, bob], { id: 1, username: "renamed" })).toEqual([bob]);
  });

  it.each([
    ["request", "Request #12"],
    ["manual", "Task #12"],
    [null, "Task #12"],
  ])("origin %s is captioned %s", (origin, caption) => expect(taskCaption({ id: 12, origin })).toBe(caption));

  it("replaces a saved card in place or appends a new one", () => {
    const board: BoardInfo = { columns: [], tasks: [card(1), card(2)] };
    expect(withCard(board, card(1, { title: "x" })).tasks.map((t) => t.title)).toEqual(["x", "Task 2"]);
    expect(withCard(board, card(3)).tasks.map((t) => t.id)).toEqual([1, 2, 3]);
  });
});

describe("my tasks", () => {
  const board: BoardInfo = {
    columns: [column(1, "To Do", 0), column(2, "Done", 1, { is_done: true })],
    tasks: [
      card(1, { assignees: [ada] }),
      card(2, { assignees: [{ id: 9, username: "Ada" }] }),
      card(3, { assignees: [bob, ada], column_id: 2 }),
      card(4, { assignees: [ada], column_id: 77 }),
    ],
  };
  it("matches the user name exactly and names the column", () => {
    expect(myTaskEntries(7, "game", board, "ada").map((e) => [e.task.id, e.columnName, e.isDone])).toEqual([
      [1, "To Do", false],
      [3, "Done", true],
      [4, "", false],
    ]);
  });

  it("keeps one id from two projects apart", () => {
    const both = [...myTaskEntries(7, "game", board, "ada"), ...myTaskEntries(8, "tools", board, "ada")];
    expect(new Set(both.map((e) => `${e.repoId}:${e.task.id}`)).size).toBe(6);
  });
});
