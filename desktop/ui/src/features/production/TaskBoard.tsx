// One project's task board: filters, columns side by side, cards dragged
// between them. Every change shows at once; a failed one reloads the board.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  AlignLeft,
  Clock,
  GitCommit,
  GripVertical,
  Link2,
  MessageSquare,
  MoreHorizontal,
  Plus,
  RefreshCw,
  Search,
  User,
  Users,
} from "lucide-react";
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { call, failureText, type BoardInfo, type TaskCardInfo, type TaskColumnInfo } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { logFailure } from "../../lib/log";
import { useBoard } from "./api/board";
import {
  cardsByColumn,
  columnReorderPlan,
  dueDateBadge,
  groupByFirstAssignee,
  keepUnchangedLists,
  labelChoices,
  labelStyle,
  newColumnPosition,
  priorityBadgeStyle,
  priorityFilterOrder,
  searchTitles,
  sortedColumns,
  withCard,
  withoutCard,
  type BoardFilters,
  type DueTone,
} from "./boardRules";
import { bytesUrl, limiter } from "./limit";
import { TaskDetailsDialog } from "./TaskDetailsDialog";

interface Props {
  repoId: number;
  currentUsername: string;
  canManage: boolean;
}

const dueColours: Record<DueTone, string> = {
  done: "success",
  overdue: "danger",
  soon: "warning",
  neutral: "",
};

function DueBadge({ due, done }: { due: string | null | undefined; done: boolean }) {
  const badge = dueDateBadge(due, done, Date.now());
  if (!badge) return null;
  const colour = dueColours[badge.tone];
  const style = colour
    ? { color: `rgb(var(--${colour}))`, background: `rgb(var(--${colour}) / 0.15)` }
    : { color: "rgb(var(--ink-secondary))", background: "rgb(var(--bg-base))" };
  return (
    <span
      data-due={badge.tone}
      style={style}
      className={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[10px] ${colour ? "" : "border border-border-subtle"}`}
    >
      <Clock aria-hidden className="h-3 w-3" />
      {badge.text}
    </span>
  );
}

interface CardProps {
  card: TaskCardInfo;
  cover: string | undefined;
  done: boolean;
  onOpen(id: number): void;
  onDragStart(id: number): void;
}

// A card redraws only when its own data, its cover or its column's done
// flag changes: a drag moves nothing on screen until the drop.
const Card = memo(function Card({ card, cover, done, onOpen, onDragStart }: CardProps) {
  const badge = priorityBadgeStyle(card.priority);
  const extra = card.assignees.length - 3;
  return (
    <div
      role="button"
      tabIndex={0}
      data-card={card.id}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData("text/plain", `card:${card.id}`);
        e.dataTransfer.effectAllowed = "move";
        onDragStart(card.id);
      }}
      onClick={() => onOpen(card.id)}
      onKeyDown={(e) => e.key === "Enter" && onOpen(card.id)}
      className="mb-2 cursor-pointer overflow-hidden rounded-md border border-border-subtle bg-surface text-left hover:border-accent/60"
    >
      {cover && <img src={cover} alt="" className="max-h-32 w-full object-cover" />}
      <div className="space-y-1.5 p-2">
        <div className="text-sm break-words text-ink-primary">{card.title}</div>
        <div className="flex flex-wrap items-center gap-1">
          <span
            style={{ background: badge.background, color: badge.color }}
            className={`rounded px-1.5 py-0.5 text-[10px] font-semibold ${badge.bordered ? "border border-border-subtle" : ""}`}
          >
            {card.priority.toUpperCase()}
          </span>
          {card.labels.map((l) => (
            <span key={l} style={labelStyle(l)} className="rounded px-1.5 py-0.5 text-[10px]">
              {l}
            </span>
          ))}
          <DueBadge due={card.due_date} done={done} />
          {card.description?.trim() && <AlignLeft aria-label="Has description" className="h-3 w-3 text-ink-tertiary" />}
          {card.asset_links.length > 0 && (
            <span className="inline-flex items-center gap-0.5 text-[10px] text-ink-tertiary">
              <Link2 aria-hidden className="h-3 w-3" />
              {card.asset_links.length}
            </span>
          )}
          {card.commit_links.length > 0 && (
            <span className="inline-flex items-center gap-0.5 text-[10px] text-accent">
              <GitCommit aria-hidden className="h-3 w-3" />
              {card.commit_links.length}
            </span>
          )}
          {card.comment_count > 0 && (
            <span className="inline-flex items-center gap-0.5 text-[10px] text-ink-tertiary">
              <MessageSquare aria-hidden className="h-3 w-3" />
              {card.comment_count}
            </span>
          )}
          <span className="ml-auto flex -space-x-1">
            {card.assignees.slice(0, 3).map((a) => (
              <span
                key={a.id}
                title={a.username}
                className="flex h-5 w-5 items-center justify-center rounded-full border border-surface bg-accent/30 text-[9px] text-ink-primary"
              >
                {a.username.slice(0, 2).toUpperCase()}
              </span>
            ))}
            {extra > 0 && (
              <span className="flex h-5 items-center rounded-full bg-subtle px-1 text-[9px] text-ink-secondary">
                +{extra}
              </span>
            )}
          </span>
        </div>
      </div>
    </div>
  );
});

type Row = { kind: "group"; name: string } | { kind: "card"; card: TaskCardInfo };

// The column's cards, drawn only where the column is scrolled to: a board
// of thousands of cards costs the cards in view.
function CardList(props: {
  rows: Row[];
  covers: Map<number, string>;
  done: boolean;
  onOpen(id: number): void;
  onDragStart(id: number): void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const { rows } = props;
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (rows[i].kind === "group" ? 24 : 84),
    overscan: 2,
    initialRect: { width: 288, height: 640 },
    getItemKey: (i) => {
      const r = rows[i];
      return r.kind === "group" ? `g:${r.name}` : r.card.id;
    },
    // Sizes come from the resize observer, measured all at once after the
    // layout; reading each card's height as it mounts would lay the page
    // out once per card.
    measureElement: (element, entry, instance) => {
      const box = entry?.borderBoxSize?.[0];
      if (box) return Math.round(box.blockSize);
      const i = instance.indexFromElement(element);
      return instance.itemSizeCache.get(instance.options.getItemKey(i)) ?? instance.options.estimateSize(i);
    },
  });
  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto px-2">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            >
              {row.kind === "group" ? (
                <div data-group={row.name} className="py-1 text-[10px] font-semibold text-ink-tertiary uppercase">
                  {row.name}
                </div>
              ) : (
                <Card
                  card={row.card}
                  cover={
                    row.card.cover_attachment_id === null ? undefined : props.covers.get(row.card.cover_attachment_id)
                  }
                  done={props.done}
                  onOpen={props.onOpen}
                  onDragStart={props.onDragStart}
                />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

interface ColumnActions {
  open(id: number): void;
  dragCard(id: number): void;
  dragColumn(id: number): void;
  dragOver(id: number): void;
  dragLeave(id: number): void;
  drop(id: number): void;
  setRenaming(renaming: { columnId: number; text: string }): void;
  commitRename(cancelled: boolean): void;
  setAddingCard(adding: { columnId: number; text: string }): void;
  addCard(cancelled: boolean): void;
  setOpenMenu(id: number | null): void;
  changeColumn(columnId: number, change: Partial<TaskColumnInfo>, args: Record<string, unknown>): void;
  deleteColumn(column: TaskColumnInfo): void;
}

const noCards: readonly TaskCardInfo[] = Object.freeze([]);

// One column, drawn again only when its own cards or state change: a key
// in the search field, a cover or a drop elsewhere leaves it as it is.
const BoardColumn = memo(function BoardColumn(props: {
  column: TaskColumnInfo;
  cards: readonly TaskCardInfo[];
  groupByAssignee: boolean;
  covers: Map<number, string>;
  canManage: boolean;
  holdsCards: boolean;
  renamingText: string | null;
  addingText: string | null;
  menuOpen: boolean;
  dropTarget: boolean;
  actions: ColumnActions;
}) {
  const { column, cards, groupByAssignee, covers, canManage, holdsCards, renamingText, addingText, menuOpen } = props;
  const { dropTarget, actions } = props;
  const rows = useMemo<Row[]>(
    () =>
      groupByAssignee
        ? groupByFirstAssignee(cards).flatMap((g) => [
            { kind: "group" as const, name: g.name },
            ...g.cards.map((card) => ({ kind: "card" as const, card })),
          ])
        : cards.map((card) => ({ kind: "card" as const, card })),
    [cards, groupByAssignee],
  );
  const isRenaming = renamingText !== null;
  return (
    <section
      key={column.id}
      data-column={column.id}
      aria-label={column.name}
      onDragOver={(e) => {
        e.preventDefault();
        actions.dragOver(column.id);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) actions.dragLeave(column.id);
      }}
      onDrop={(e) => {
        e.preventDefault();
        actions.drop(column.id);
      }}
      className={`flex w-72 shrink-0 flex-col rounded-lg bg-surface/80 ${
        dropTarget ? "border-2 border-accent" : "border border-border-subtle"
      }`}
    >
      <header
        data-column-header={column.id}
        draggable={canManage && !isRenaming}
        onDragStart={(e) => {
          e.dataTransfer.setData("text/plain", `column:${column.id}`);
          actions.dragColumn(column.id);
        }}
        className="flex items-center gap-1 border-b border-border-subtle px-2 py-2"
      >
        {canManage && !isRenaming && <GripVertical aria-hidden className="h-3.5 w-3.5 text-ink-tertiary" />}
        {isRenaming ? (
          <InlineField
            label="Column name"
            placeholder="Column name…"
            value={renamingText}
            onChange={(text) => actions.setRenaming({ columnId: column.id, text })}
            onDone={actions.commitRename}
          />
        ) : (
          <button
            type="button"
            title={canManage ? "Rename column" : undefined}
            disabled={!canManage}
            onClick={() => actions.setRenaming({ columnId: column.id, text: column.name })}
            className="truncate text-sm font-semibold text-ink-primary"
          >
            {column.name}
          </button>
        )}
        {column.is_review_target && <span className="rounded bg-warning/15 px-1 text-[10px] text-warning">review</span>}
        {column.is_done && <span className="rounded bg-success/15 px-1 text-[10px] text-success">done</span>}
        <span data-testid="card-count" className="ml-auto text-xs text-ink-tertiary">
          {cards.length}
        </span>
        {canManage && (
          <div className="relative">
            <button
              type="button"
              aria-label="Column menu"
              onMouseDown={(e) => e.stopPropagation()}
              onClick={() => actions.setOpenMenu(menuOpen ? null : column.id)}
              className="rounded p-0.5 text-ink-tertiary hover:bg-subtle"
            >
              <MoreHorizontal aria-hidden className="h-4 w-4" />
            </button>
            {menuOpen && (
              <div
                role="menu"
                onMouseDown={(e) => e.stopPropagation()}
                className="absolute right-0 z-20 mt-1 w-48 rounded-md border border-border bg-surface py-1 text-sm shadow-lg"
              >
                <MenuItem
                  onClick={() => {
                    actions.setOpenMenu(null);
                    actions.setRenaming({ columnId: column.id, text: column.name });
                  }}
                >
                  Rename
                </MenuItem>
                <MenuItem
                  onClick={() => {
                    actions.setOpenMenu(null);
                    const v = !column.is_review_target;
                    actions.changeColumn(column.id, { is_review_target: v }, { isReviewTarget: v });
                  }}
                >
                  {column.is_review_target ? "Unset review target" : "Set as review target"}
                </MenuItem>
                <MenuItem
                  onClick={() => {
                    actions.setOpenMenu(null);
                    const v = !column.is_done;
                    actions.changeColumn(column.id, { is_done: v }, { isDone: v });
                  }}
                >
                  {column.is_done ? "Unset done" : "Mark as done"}
                </MenuItem>
                <div className="my-1 border-t border-border-subtle" />
                <MenuItem
                  danger
                  disabled={holdsCards}
                  title={holdsCards ? "Move its tasks first" : undefined}
                  onClick={() => actions.deleteColumn(column)}
                >
                  Delete column
                </MenuItem>
              </div>
            )}
          </div>
        )}
      </header>
      <CardList
        rows={rows}
        covers={covers}
        done={column.is_done}
        onOpen={actions.open}
        onDragStart={actions.dragCard}
      />
      <div className="p-2">
        {addingText !== null ? (
          <InlineField
            label="Task title"
            placeholder="Task title…"
            value={addingText}
            onChange={(text) => actions.setAddingCard({ columnId: column.id, text })}
            onDone={actions.addCard}
          />
        ) : (
          <button
            type="button"
            onClick={() => actions.setAddingCard({ columnId: column.id, text: "" })}
            className="flex w-full items-center gap-1 rounded px-2 py-1 text-xs text-ink-tertiary hover:bg-subtle"
          >
            <Plus aria-hidden className="h-3.5 w-3.5" />
            Add a card
          </button>
        )}
      </div>
    </section>
  );
});

// A text field that commits when it loses the focus; Escape marks it
// cancelled first, so the blur that follows creates nothing.
function InlineField(props: {
  placeholder: string;
  value: string;
  label: string;
  onChange(text: string): void;
  onDone(cancelled: boolean): void;
}) {
  const cancelled = useRef(false);
  return (
    <input
      autoFocus
      aria-label={props.label}
      placeholder={props.placeholder}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") cancelled.current = true;
        if (e.key === "Enter" || e.key === "Escape") e.currentTarget.blur();
      }}
      onBlur={() => {
        const c = cancelled.current;
        cancelled.current = false;
        props.onDone(c);
      }}
      className="w-full rounded border border-border bg-base px-2 py-1 text-sm text-ink-primary outline-none focus:border-accent"
    />
  );
}

export function TaskBoard({ repoId, currentUsername, canManage }: Props) {
  const listed = useBoard(repoId);
  const board = listed.data ?? null;
  // The first read's wait; a later one keeps the board on screen.
  const loading = listed.loading && listed.data === undefined;
  const [refreshing, setRefreshing] = useState(false);
  // A change's failure; a read's own shows once it has come back.
  const [changeError, setError] = useState("");
  const error = changeError || (listed.loading ? "" : listed.error);
  const [filters, setFilters] = useState<BoardFilters>({ search: "", priority: "", label: "", myTasksOnly: false });
  const [groupByAssignee, setGroupByAssignee] = useState(false);
  const [openCardId, setOpenCardId] = useState<number | null>(null);
  const [covers, setCovers] = useState<Map<number, string>>(() => new Map());
  const [addingCardIn, setAddingCardIn] = useState<{ columnId: number; text: string } | null>(null);
  const [addingColumn, setAddingColumn] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ columnId: number; text: string } | null>(null);
  const [openMenu, setOpenMenu] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<number | null>(null);
  const draggedCard = useRef<number | null>(null);
  const draggedColumn = useRef<number | null>(null);
  // Each read of the board asked again has its number: the answer to a
  // change sent before it is dropped, the read's own answer holding it.
  const generation = useRef(0);
  const boardRef = useRef<BoardInfo | null>(null);
  boardRef.current = board;

  const { setData, reload: readAgain } = listed;
  const setBoard = useCallback(
    (next: BoardInfo | ((b: BoardInfo | null) => BoardInfo | null)) =>
      setData((old) => ((typeof next === "function" ? next(old ?? null) : next) ?? old) as BoardInfo),
    [setData],
  );

  // "reload" follows a failed change: the board stays and so does the
  // failure's text, which a refresh clears at once.
  const read = useCallback(
    async (mode: "refresh" | "reload") => {
      const mine = ++generation.current;
      if (mode === "refresh") {
        setRefreshing(true);
        setError("");
      }
      await readAgain();
      if (mine === generation.current) setRefreshing(false);
    },
    [readAgain],
  );
  const reload = useCallback(() => void read("reload"), [read]);

  // Covers: at most four read at a time, each once; released when the board
  // goes. The board is keyed by its project, so an answer that arrives
  // after a move or a reload still belongs to it; one that arrives after
  // the board closed is dropped.
  const coversRef = useRef(covers);
  coversRef.current = covers;
  const asked = useRef(new Set<number>());
  const mounted = useRef(true);
  const coverQueue = useMemo(() => limiter(4), []);
  useEffect(() => {
    if (!board) return;
    for (const task of board.tasks) {
      const id = task.cover_attachment_id;
      if (id === null || asked.current.has(id)) continue;
      asked.current.add(id);
      void coverQueue(() => call("get_attachment_content", { repoId, attId: id })).then(
        (bytes) => {
          if (!mounted.current) return;
          setCovers((map) => {
            if (map.has(id)) return map;
            const next = new Map(map);
            next.set(id, bytesUrl(bytes));
            return next;
          });
        },
        (e) => logFailure("Reading a card's cover", e),
      );
    }
  }, [board, repoId, coverQueue]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      for (const url of coversRef.current.values()) URL.revokeObjectURL(url);
    };
  }, []);

  useEffect(() => {
    if (openMenu === null) return;
    const close = () => setOpenMenu(null);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [openMenu]);

  const fail = useCallback(
    (e: unknown) => {
      setError(failureText(e));
      reload();
    },
    [reload],
  );

  const moveCard = useCallback(
    (columnId: number) => {
      const taskId = draggedCard.current;
      draggedCard.current = null;
      const current = boardRef.current;
      if (taskId === null || !current) return;
      const card = current.tasks.find((t) => t.id === taskId);
      if (!card || card.column_id === columnId) return;
      setBoard(withCard(current, { ...card, column_id: columnId }));
      const mine = generation.current;
      call("update_task", { repoId, taskId, columnId }).then((updated) => {
        if (mine === generation.current) setBoard((b) => (b ? withCard(b, updated) : b));
      }, fail);
    },
    [repoId, fail, setBoard],
  );

  function dropColumn(target: number) {
    const dragged = draggedColumn.current;
    draggedColumn.current = null;
    setDropTarget(null);
    if (dragged === null || !board) return;
    const plan = columnReorderPlan(board.columns, dragged, target);
    if (!plan) return;
    setBoard({ ...board, columns: plan.columns });
    Promise.all(plan.changes.map((c) => call("update_task_column", { repoId, ...c }))).catch(fail);
  }

  function changeColumn(columnId: number, change: Partial<TaskColumnInfo>, args: Record<string, unknown>) {
    setBoard((b) => {
      if (!b) return b;
      const clearReview = change.is_review_target === true;
      return {
        ...b,
        columns: b.columns.map((c) =>
          c.id === columnId ? { ...c, ...change } : clearReview ? { ...c, is_review_target: false } : c,
        ),
      };
    });
    call("update_task_column", { repoId, columnId, ...args }).catch(fail);
  }

  function commitRename(cancelled: boolean) {
    const r = renaming;
    setRenaming(null);
    if (cancelled || !r || !board) return;
    const name = r.text.trim();
    const column = board.columns.find((c) => c.id === r.columnId);
    if (!name || !column || name === column.name) return;
    changeColumn(column.id, { name }, { name });
  }

  function addCard(cancelled: boolean) {
    const adding = addingCardIn;
    setAddingCardIn(null);
    const title = adding?.text.trim() ?? "";
    if (cancelled || !adding || !title) return;
    const mine = generation.current;
    call("create_task", { repoId, title, columnId: adding.columnId }).then(
      (card) => mine === generation.current && setBoard((b) => (b ? withCard(b, card) : b)),
      (e) => setError(failureText(e)),
    );
  }

  function addColumn(cancelled: boolean) {
    const name = addingColumn?.trim() ?? "";
    setAddingColumn(null);
    if (cancelled || !name || !board) return;
    const mine = generation.current;
    call("create_task_column", { repoId, name, position: newColumnPosition(board.columns) }).then(
      (column) => mine === generation.current && setBoard((b) => (b ? { ...b, columns: [...b.columns, column] } : b)),
      (e) => setError(failureText(e)),
    );
  }

  function deleteColumn(column: TaskColumnInfo) {
    setOpenMenu(null);
    if (!board || board.tasks.some((t) => t.column_id === column.id)) return;
    if (!window.confirm(`Delete column "${column.name}"?`)) return;
    setBoard({ ...board, columns: board.columns.filter((c) => c.id !== column.id) });
    call("delete_task_column", { repoId, columnId: column.id }).catch(fail);
  }

  // The fields answer each key at once; the columns follow as soon as they
  // can, and a newer key replaces a filtering not yet shown.
  const shownFilters = useDeferredValue(filters);
  const shownLists = useRef<ReadonlyMap<number, readonly TaskCardInfo[]>>(new Map());
  const titles = useMemo(() => (board ? searchTitles(board.tasks) : []), [board]);
  const visible = useMemo(() => {
    const next = board
      ? cardsByColumn(board.tasks, shownFilters, currentUsername, titles)
      : new Map<number, TaskCardInfo[]>();
    return keepUnchangedLists(shownLists.current, next);
  }, [board, shownFilters, currentUsername, titles]);
  useEffect(() => {
    shownLists.current = visible;
  }, [visible]);

  // The columns' handlers: one object for the board's life, each calling
  // the handler of the latest render, so that no column redraws for them.
  const latest = useRef({ dropColumn, moveCard, changeColumn, commitRename, addCard, deleteColumn, dropTarget });
  latest.current = { dropColumn, moveCard, changeColumn, commitRename, addCard, deleteColumn, dropTarget };
  const actions = useMemo<ColumnActions>(
    () => ({
      open: (id) => setOpenCardId(id),
      dragCard: (id) => {
        draggedColumn.current = null;
        draggedCard.current = id;
      },
      dragColumn: (id) => {
        draggedCard.current = null;
        draggedColumn.current = id;
      },
      dragOver: (id) => {
        if (draggedColumn.current !== null && latest.current.dropTarget !== id) setDropTarget(id);
      },
      dragLeave: (id) => {
        if (latest.current.dropTarget === id) setDropTarget(null);
      },
      drop: (id) => {
        if (draggedColumn.current !== null) latest.current.dropColumn(id);
        else latest.current.moveCard(id);
      },
      setRenaming,
      commitRename: (cancelled) => latest.current.commitRename(cancelled),
      setAddingCard: setAddingCardIn,
      addCard: (cancelled) => latest.current.addCard(cancelled),
      setOpenMenu,
      changeColumn: (columnId, change, args) => latest.current.changeColumn(columnId, change, args),
      deleteColumn: (column) => latest.current.deleteColumn(column),
    }),
    [],
  );
  const labels = useMemo(() => (board ? labelChoices(board.tasks) : []), [board]);
  const columns = useMemo(() => (board ? sortedColumns(board.columns) : []), [board]);
  const filled = useMemo(() => new Set(board?.tasks.map((t) => t.column_id)), [board]);
  const openCard = board?.tasks.find((t) => t.id === openCardId) ?? null;

  if (loading) {
    return (
      <div role="status" aria-label="Loading" className="flex justify-center p-8">
        <Spinner className="h-6 w-6 text-accent" />
      </div>
    );
  }
  if (!board) return error ? <p className="p-4 text-sm text-danger">{error}</p> : null;

  const toggle = (on: boolean) =>
    `flex items-center gap-1 rounded-md border px-2 py-1 text-xs ${
      on ? "border-accent bg-accent text-inset" : "border-border-subtle text-ink-secondary hover:bg-subtle"
    }`;
  const set = (change: Partial<BoardFilters>) => setFilters((f) => ({ ...f, ...change }));

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b border-border-subtle px-4 py-2">
        <label className="flex items-center gap-1 rounded-md border border-border-subtle bg-base px-2 py-1">
          <Search aria-hidden className="h-3.5 w-3.5 text-ink-tertiary" />
          <input
            aria-label="Search cards"
            placeholder="Search…"
            value={filters.search}
            onChange={(e) => set({ search: e.target.value })}
            className="w-40 bg-transparent text-xs text-ink-primary outline-none"
          />
        </label>
        <select
          aria-label="Priority filter"
          value={filters.priority}
          onChange={(e) => set({ priority: e.target.value })}
          className="rounded-md border border-border-subtle bg-base px-2 py-1 text-xs text-ink-primary"
        >
          <option value="">All priorities</option>
          {priorityFilterOrder.map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        <select
          aria-label="Label filter"
          value={filters.label}
          onChange={(e) => set({ label: e.target.value })}
          className="rounded-md border border-border-subtle bg-base px-2 py-1 text-xs text-ink-primary"
        >
          <option value="">All labels</option>
          {labels.map((l) => (
            <option key={l} value={l}>
              {l}
            </option>
          ))}
        </select>
        <button
          type="button"
          aria-pressed={filters.myTasksOnly}
          onClick={() => set({ myTasksOnly: !filters.myTasksOnly })}
          className={toggle(filters.myTasksOnly)}
        >
          <User aria-hidden className="h-3.5 w-3.5" />
          My tasks
        </button>
        <button
          type="button"
          aria-pressed={groupByAssignee}
          onClick={() => setGroupByAssignee((g) => !g)}
          className={toggle(groupByAssignee)}
        >
          <Users aria-hidden className="h-3.5 w-3.5" />
          Group
        </button>
        <button
          type="button"
          title="Refresh board"
          disabled={refreshing}
          onClick={() => void read("refresh")}
          className={toggle(false)}
        >
          <RefreshCw aria-hidden className={`h-3.5 w-3.5 ${refreshing ? "animate-spin" : ""}`} />
          Refresh
        </button>
        {error && (
          <span role="alert" className="text-xs text-danger">
            {error}
          </span>
        )}
      </div>
      <div
        className="flex min-h-0 flex-1 gap-3 overflow-x-auto p-4"
        style={{
          backgroundImage:
            "radial-gradient(rgb(var(--border-subtle) / 0.3) 1px, transparent 1px), linear-gradient(rgb(var(--bg-surface)), rgb(var(--bg-inset)))",
          backgroundSize: "22px 22px, 100% 100%",
        }}
      >
        {columns.map((column) => (
          <BoardColumn
            key={column.id}
            column={column}
            cards={visible.get(column.id) ?? noCards}
            groupByAssignee={groupByAssignee}
            covers={covers}
            canManage={canManage}
            holdsCards={filled.has(column.id)}
            renamingText={renaming?.columnId === column.id ? renaming.text : null}
            addingText={addingCardIn?.columnId === column.id ? addingCardIn.text : null}
            menuOpen={openMenu === column.id}
            dropTarget={dropTarget === column.id}
            actions={actions}
          />
        ))}
        {canManage && (
          <div className="w-72 shrink-0">
            {addingColumn !== null ? (
              <InlineField
                label="New column name"
                placeholder="Column name…"
                value={addingColumn}
                onChange={setAddingColumn}
                onDone={addColumn}
              />
            ) : (
              <button
                type="button"
                onClick={() => setAddingColumn("")}
                className="flex w-full items-center gap-1 rounded-lg border border-dashed border-border px-3 py-2 text-sm text-ink-tertiary hover:bg-subtle"
              >
                <Plus aria-hidden className="h-4 w-4" />
                Add column
              </button>
            )}
          </div>
        )}
      </div>
      {openCard && (
        <TaskDetailsDialog
          key={openCard.id}
          repoId={repoId}
          task={openCard}
          columns={board.columns}
          currentUsername={currentUsername}
          canManage={canManage}
          onClose={() => setOpenCardId(null)}
          onSaved={(card) => setBoard((b) => (b ? withCard(b, card) : b))}
          onDeleted={(id) => setBoard((b) => (b ? withoutCard(b, id) : b))}
        />
      )}
    </div>
  );
}

function MenuItem(props: {
  children: React.ReactNode;
  onClick(): void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={props.disabled}
      title={props.title}
      onClick={props.onClick}
      className={`block w-full px-3 py-1.5 text-left hover:bg-subtle disabled:cursor-not-allowed disabled:opacity-50 ${
        props.danger ? "text-danger" : "text-ink-primary"
      }`}
    >
      {props.children}
    </button>
  );
}
