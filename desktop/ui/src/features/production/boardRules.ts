// The rules of the task board and its card dialog, apart from React so that
// a table of cases pins each one.
import type { BoardInfo, TaskCardInfo, TaskColumnInfo, TaskUser } from "../../commands";
import { once } from "../../lib/once";

export interface Colours {
  background: string;
  color: string;
}

const token = (name: string) => `rgb(var(--${name}))`;
const white = "#ffffff";

export const priorityFilterOrder = ["urgent", "high", "normal", "low"] as const;
export const taskPriorities = ["low", "normal", "high", "urgent"] as const;

const labelColors: Record<string, Colours> = {
  bug: { background: token("danger"), color: white },
  request: { background: token("warning"), color: token("bg-inset") },
  art: { background: token("accent-pink"), color: white },
  code: { background: token("accent"), color: token("bg-inset") },
  blueprint: { background: token("accent"), color: token("bg-inset") },
  design: { background: token("accent"), color: token("bg-inset") },
  qa: { background: token("success"), color: white },
};

export const labelPalette: readonly Colours[] = [
  { background: token("accent"), color: token("bg-inset") },
  { background: token("accent-pink"), color: white },
  { background: token("success"), color: white },
  { background: token("warning"), color: token("bg-inset") },
  { background: token("danger"), color: white },
  { background: token("accent-green"), color: token("bg-inset") },
];

// The palette slot of a label no named colour covers: a hash of its UTF-16
// code units as written, so "UI" and "ui" may differ.
export function labelHash(label: string): number {
  let h = 0;
  for (let i = 0; i < label.length; i++) h = (Math.imul(h, 31) + label.charCodeAt(i)) >>> 0;
  return h;
}

export function labelStyle(label: string): Colours {
  return labelColors[label.toLowerCase()] ?? labelPalette[labelHash(label) % labelPalette.length];
}

export function priorityBadgeStyle(priority: string): Colours & { bordered: boolean } {
  if (priority === "urgent") return { background: token("danger"), color: white, bordered: false };
  if (priority === "high") return { background: token("warning"), color: token("bg-inset"), bordered: false };
  if (priority === "low") return { background: token("bg-subtle"), color: token("ink-tertiary"), bordered: true };
  return { background: token("bg-subtle"), color: token("ink-secondary"), bordered: true };
}

export function priorityDotColor(priority: string): string {
  if (priority === "urgent") return token("danger");
  if (priority === "high") return token("warning");
  if (priority === "low") return token("ink-tertiary");
  return token("accent");
}

export type DueTone = "done" | "overdue" | "soon" | "neutral";

const dayMs = 86_400_000;
// One formatter for every badge: making one per card is what a large board
// would spend its time on. Made on the first badge (it loads locale data).
const dueFormat = once(() => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }));

// The due-date badge of a card, or null when it has no valid date.
export function dueDateBadge(
  dueDate: string | null | undefined,
  columnIsDone: boolean,
  now: number,
): { text: string; tone: DueTone } | null {
  if (!dueDate) return null;
  const due = new Date(dueDate);
  if (Number.isNaN(due.getTime())) return null;
  const text = dueFormat().format(due);
  if (columnIsDone) return { text, tone: "done" };
  const days = (due.getTime() - now) / dayMs;
  return { text, tone: days < 0 ? "overdue" : days < 2 ? "soon" : "neutral" };
}

export interface BoardFilters {
  search: string;
  priority: string;
  label: string;
  myTasksOnly: boolean;
}

export const noFilters: BoardFilters = { search: "", priority: "", label: "", myTasksOnly: false };

// One predicate for every active filter; all must pass. It is given the
// card and its title lower-cased.
export function cardFilter(
  filters: BoardFilters,
  currentUsername: string,
): (card: TaskCardInfo, lowerTitle: string) => boolean {
  const search = filters.search.toLowerCase();
  return (card, lowerTitle) =>
    (!filters.myTasksOnly || card.assignees.some((a) => a.username === currentUsername)) &&
    (search === "" || lowerTitle.includes(search)) &&
    (filters.priority === "" || card.priority === filters.priority) &&
    (filters.label === "" || card.labels.includes(filters.label));
}

// The cards' titles lower-cased, in the board's task order: made once per
// board, so that a key in the search field only compares.
export const searchTitles = (tasks: readonly TaskCardInfo[]): string[] => tasks.map((t) => t.title.toLowerCase());

// The visible cards of every column, in the board's task order.
export function cardsByColumn(
  tasks: readonly TaskCardInfo[],
  filters: BoardFilters,
  currentUsername: string,
  titles: readonly string[] = searchTitles(tasks),
): Map<number, TaskCardInfo[]> {
  const keep = cardFilter(filters, currentUsername);
  const byColumn = new Map<number, TaskCardInfo[]>();
  tasks.forEach((card, i) => {
    if (card.column_id === null || !keep(card, titles[i])) return;
    const list = byColumn.get(card.column_id);
    if (list) list.push(card);
    else byColumn.set(card.column_id, [card]);
  });
  return byColumn;
}

// `next` with each column's list replaced by the one of `previous` when it
// holds the same cards in the same order: a column whose cards did not
// change is then not drawn again (a drop redraws two columns, not twelve).
export function keepUnchangedLists<K, T>(
  previous: ReadonlyMap<K, readonly T[]>,
  next: Map<K, T[]>,
): Map<K, readonly T[]> {
  const out = new Map<K, readonly T[]>();
  for (const [key, list] of next) {
    const old = previous.get(key);
    const same = old !== undefined && old.length === list.length && old.every((item, i) => item === list[i]);
    out.set(key, same ? old : list);
  }
  return out;
}

export const unassigned = "Unassigned";

// Cards grouped by their first assignee, groups in the order of their first card.
export function groupByFirstAssignee(cards: readonly TaskCardInfo[]): { name: string; cards: TaskCardInfo[] }[] {
  const groups = new Map<string, TaskCardInfo[]>();
  for (const card of cards) {
    const name = card.assignees[0]?.username ?? unassigned;
    const list = groups.get(name);
    if (list) list.push(card);
    else groups.set(name, [card]);
  }
  return [...groups].map(([name, list]) => ({ name, cards: list }));
}

// Columns by position; equal positions keep the board's order.
export const sortedColumns = (columns: readonly TaskColumnInfo[]): TaskColumnInfo[] =>
  [...columns].sort((a, b) => a.position - b.position);

export function labelChoices(tasks: readonly TaskCardInfo[]): string[] {
  const all = new Set<string>();
  for (const t of tasks) for (const l of t.labels) all.add(l);
  return [...all].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export interface ReorderPlan {
  columns: TaskColumnInfo[];
  changes: { columnId: number; position: number }[];
}

// Dropping column `draggedId` on `targetId`: the new order with positions
// 0, 1, 2 … and only the columns whose position changed.
export function columnReorderPlan(
  columns: readonly TaskColumnInfo[],
  draggedId: number,
  targetId: number,
): ReorderPlan | null {
  if (draggedId === targetId) return null;
  const order = sortedColumns(columns);
  const from = order.findIndex((c) => c.id === draggedId);
  const to = order.findIndex((c) => c.id === targetId);
  if (from < 0 || to < 0) return null;
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved);
  const before = new Map(columns.map((c) => [c.id, c.position]));
  const placed = order.map((c, position) => ({ ...c, position }));
  const changes = placed
    .filter((c) => before.get(c.id) !== c.position)
    .map((c) => ({ columnId: c.id, position: c.position }));
  return { columns: placed, changes };
}

export const newColumnPosition = (columns: readonly TaskColumnInfo[]): number =>
  columns.length === 0 ? 0 : Math.max(...columns.map((c) => c.position)) + 1;

// The board with `card` in place of the one with its id, or appended.
export function withCard(board: BoardInfo, card: TaskCardInfo): BoardInfo {
  const at = board.tasks.findIndex((t) => t.id === card.id);
  const tasks = at < 0 ? [...board.tasks, card] : board.tasks.map((t, i) => (i === at ? card : t));
  return { ...board, tasks };
}

export const withoutCard = (board: BoardInfo, taskId: number): BoardInfo => ({
  ...board,
  tasks: board.tasks.filter((t) => t.id !== taskId),
});

// The labels field: cut at commas, trimmed, empty parts dropped.
export const parseLabels = (text: string): string[] =>
  text
    .split(",")
    .map((l) => l.trim())
    .filter((l) => l !== "");

// What "Save" sends for the date field: noon UTC of the chosen day, or a clear.
export function dueDateArgs(day: string): { dueDate?: string; clearDueDate: boolean } {
  return day ? { dueDate: `${day}T12:00:00Z`, clearDueDate: false } : { clearDueDate: true };
}

export interface Chip {
  user: TaskUser;
  assigned: boolean;
  enabled: boolean;
}

// The assignee chips: everyone for a manager; otherwise one's own and those
// already assigned, in the assignable list's order.
export function assigneeChips(
  assignable: readonly TaskUser[],
  assignees: readonly TaskUser[],
  currentUsername: string,
  canManage: boolean,
): Chip[] {
  const assignedIds = new Set(assignees.map((a) => a.id));
  return assignable
    .filter((u) => canManage || u.username === currentUsername || assignedIds.has(u.id))
    .map((user) => ({
      user,
      assigned: assignedIds.has(user.id),
      enabled: canManage || user.username === currentUsername,
    }));
}

export const toggledAssignees = (assignees: readonly TaskUser[], user: TaskUser): TaskUser[] =>
  assignees.some((a) => a.id === user.id)
    ? assignees.filter((a) => a.id !== user.id)
    : [...assignees, { id: user.id, username: user.username }];

export interface MyTaskEntry {
  repoId: number;
  repoName: string;
  columnName: string;
  isDone: boolean;
  task: TaskCardInfo;
}

// The cards of one board assigned to `username` (letter case counts).
export function myTaskEntries(repoId: number, repoName: string, board: BoardInfo, username: string): MyTaskEntry[] {
  const columns = new Map(board.columns.map((c) => [c.id, c]));
  return board.tasks
    .filter((t) => t.assignees.some((a) => a.username === username))
    .map((task) => {
      const column = task.column_id === null ? undefined : columns.get(task.column_id);
      return { repoId, repoName, columnName: column?.name ?? "", isDone: column?.is_done ?? false, task };
    });
}

// The cap on one attachment's size, the native side's own: its bytes travel
// as a JSON list of numbers, so a larger file is refused before it is read.
export const maxAttachmentBytes = 25 * 1024 * 1024;
export const attachmentTooLargeText = "Attachments are limited to 25 MiB (26214400 bytes)";

export const taskCaption = (task: Pick<TaskCardInfo, "origin" | "id">): string =>
  `${task.origin === "request" ? "Request" : "Task"} #${task.id}`;
