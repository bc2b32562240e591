// Scripted boards, activity and builds for the fake native core.

export const repos = [
  { id: "7", name: "game", description: null, created_at: "" },
  { id: "8", name: "tools", description: null, created_at: "" },
];

export const column = (id, name, position, extra = {}) => ({
  id,
  name,
  position,
  is_review_target: false,
  is_done: false,
  ...extra,
});

export const card = (id, column_id, extra = {}) => ({
  id,
  column_id,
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

export const ada = { id: 1, username: "ada" };
export const bob = { id: 2, username: "bob" };

// A 1×1 PNG.
export const png = [
  137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137,
  0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 0, 5, 0, 1, 255, 137, 153, 61, 29, 0, 0, 0, 0, 73,
  69, 78, 68, 174, 66, 96, 130,
];

export const hostileTitle = `<img src=x onerror="window.__pwned=1">`;

// Columns A to D at positions 0 to 3; D is empty.
export function gameBoard() {
  return {
    columns: [
      column(11, "A", 0),
      column(12, "B", 1, { is_review_target: true }),
      column(13, "C", 2),
      column(14, "D", 3),
    ],
    tasks: [
      card(101, 11, { title: hostileTitle, assignees: [ada], cover_attachment_id: 501, labels: ["Art"] }),
      card(102, 11, { title: "Door sound", priority: "urgent", assignees: [bob], comment_count: 2 }),
      card(103, 12, { title: "Lighting pass", labels: ["bug", "ui"], due_date: "2025-03-05T12:00:00Z" }),
    ],
  };
}

export function toolsBoard() {
  return {
    columns: [column(21, "Inbox", 0), column(22, "Shipped", 1, { is_done: true })],
    tasks: [
      card(201, 21, { title: "Exporter crash", assignees: [ada] }),
      card(101, 22, { title: "Same id, other project", assignees: [ada] }),
      card(202, 21, { title: "Not mine", assignees: [{ id: 9, username: "Ada" }] }),
    ],
  };
}

export const anyCard = (taskId) => [...gameBoard().tasks, ...toolsBoard().tasks].find((t) => t.id === taskId);
