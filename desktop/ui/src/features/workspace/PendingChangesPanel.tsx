// The "Pending" sub-view: the user's pending changes as a tree and sorted
// into changelists, checked in one changelist at a time; and the locks that
// stand in the way.
import {
  CheckSquare,
  ChevronDown,
  ChevronRight,
  FilePlus,
  FileX,
  Folder,
  FolderOpen,
  Lock,
  MinusSquare,
  Pencil,
  Plus,
  Square,
  Trash2,
} from "lucide-react";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type MouseEvent,
  type ReactNode,
  type UIEvent,
} from "react";
import { call, failureText } from "../../commands";
import type { Changelist, CommitTemplate, FileStatus, LockRecord } from "../../commands/records";
import { ContextMenu, type ContextMenuItem } from "../../components/ContextMenu";
import { rowWindow } from "../../components/fixedRows";
import { formatDateTime, formatSize } from "../../lib/format";
import { clickFile, clickFolder, rightClickFile, rightClickFolder, type Modifiers, type Selection } from "./fileTree";
import {
  changelistGroups,
  changelistOf,
  changelistOfPath,
  filterSorted,
  checkedOutHere,
  deleteChangelistQuestion,
  dragText,
  droppedPaths,
  fileCountText,
  forceUnlockQuestion,
  otherUsersLocks,
  ownLocksElsewhere,
  pendingItems,
  pendingFilter,
  pendingTreeFromItems,
  pendingTreeRows,
  releaseTaskOf,
  revertPlan,
  selectedPerFolder,
  selectedText,
  shownByChangelist,
  sortPending,
  userNotFoundText,
  type ChangeType,
  type PendingItem,
  type PendingRow,
} from "./pendingChanges";

export const pendingRowHeight = 32;
const overscan = 20;

export interface PendingChangesProps {
  files: FileStatus[];
  locks: LockRecord[];
  deletedPaths: ReadonlySet<string>;
  dismissedPaths: ReadonlySet<string>;
  changelists: Changelist[];
  repoId: number;
  // Resolves whether anything was checked in (a flow stopped before the
  // upload checked in nothing); rejects when it failed.
  onCheckin(paths: string[], message: string): Promise<boolean>;
  onRevert(paths: string[]): Promise<void>;
  onUndoDelete(paths: string[]): void;
  onDismiss(paths: string[]): void;
  onRefresh(): Promise<void>;
  onCreateChangelist(name: string, description: string): Promise<void>;
  onDeleteChangelist(id: number): Promise<void>;
  onRenameChangelist(id: number, name: string, description: string): Promise<void>;
  onMoveFiles(paths: string[], changelistId: number): Promise<void>;
}

const typeIcon = (t: ChangeType) =>
  t === "delete" ? (
    <FileX aria-hidden className="h-4 w-4 shrink-0 text-danger" />
  ) : t === "edit" ? (
    <Pencil aria-hidden className="h-4 w-4 shrink-0 text-accent" />
  ) : (
    <FilePlus aria-hidden className="h-4 w-4 shrink-0 text-success" />
  );
const typeBadge: Record<ChangeType, string> = {
  delete: "bg-danger/15 text-danger",
  edit: "bg-accent/15 text-accent",
  add: "bg-success/15 text-success",
};
const filterActive: Record<ChangeType, string> = {
  add: "bg-green-600 text-white",
  edit: "bg-accent text-inset",
  delete: "bg-red-600 text-white",
};

const button =
  "shrink-0 whitespace-nowrap rounded-md border border-border px-2 py-1 text-xs hover:bg-subtle disabled:opacity-50";

export function PendingChangesPanel(props: PendingChangesProps) {
  const { files, locks, deletedPaths, dismissedPaths, changelists, repoId } = props;
  const [selection, setSelection] = useState<Selection>({ paths: new Set(), anchor: null });
  const [collapsedFolders, setCollapsedFolders] = useState<ReadonlySet<string>>(new Set());
  const [collapsedLists, setCollapsedLists] = useState<ReadonlySet<number>>(new Set());
  const [messages, setMessages] = useState<Record<number, string>>({});
  const [checkingIn, setCheckingIn] = useState<number | null>(null);
  const [error, setError] = useState("");
  const [nameFilter, setNameFilter] = useState("");
  const [types, setTypes] = useState<ReadonlySet<ChangeType>>(new Set());
  const [dropTarget, setDropTarget] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [templates, setTemplates] = useState<CommitTemplate[]>([]);
  const [newForm, setNewForm] = useState<{ name: string; description: string } | null>(null);
  const [renameForm, setRenameForm] = useState<{ id: number; name: string; description: string } | null>(null);
  const [moveOpen, setMoveOpen] = useState<number | null>(null);
  const [requesting, setRequesting] = useState<string | null>(null);
  const [requested, setRequested] = useState<ReadonlySet<string>>(new Set());
  const [treeHeight, setTreeHeight] = useState(400);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    call("admin_get_templates", { repoId })
      .then((t) => live && setTemplates(Array.isArray(t) ? t : []))
      .catch(() => live && setTemplates([]));
    return () => {
      live = false;
    };
  }, [repoId]);

  const marks = useMemo(() => ({ deletedPaths, dismissedPaths }), [deletedPaths, dismissedPaths]);
  const items = useMemo(() => pendingItems(files, marks), [files, marks]);
  const byPath = useMemo(() => new Map(items.map((i) => [i.path, i])), [items]);
  const groups = useMemo(() => changelistGroups(changelists, items, byPath), [changelists, items, byPath]);
  const listOfPath = useMemo(() => changelistOfPath(changelists), [changelists]);
  const elsewhere = useMemo(() => ownLocksElsewhere(files, deletedPaths), [files, deletedPaths]);
  const theirs = useMemo(() => otherUsersLocks(locks), [locks]);
  // Sorted once per change of the items; a filter keeps that order.
  const sorted = useMemo(() => sortPending(items), [items]);
  const keeps = useMemo(() => pendingFilter(nameFilter, types), [nameFilter, types]);
  const filtered = useMemo(() => filterSorted(sorted, nameFilter, types), [sorted, nameFilter, types]);
  const shownByList = useMemo(
    () => shownByChangelist(changelists, listOfPath, filtered),
    [changelists, listOfPath, filtered],
  );
  const tree = useMemo(() => pendingTreeFromItems(filtered), [filtered]);
  const rows = useMemo(() => pendingTreeRows(tree, collapsedFolders), [tree, collapsedFolders]);
  const shownFiles = useMemo(() => {
    const out: string[] = [];
    for (const r of rows) if (r.type === "file") out.push(r.item.path);
    return out;
  }, [rows]);
  // Per changelist, how many of its files are selected: of the whole group
  // and of those the filters show.
  const selectedPerList = useMemo(() => {
    const counts = new Map<number, { whole: number; shown: number }>();
    for (const p of selection.paths) {
      const item = byPath.get(p);
      const id = item && changelistOf(listOfPath, item);
      if (id === undefined) continue;
      const c = counts.get(id) ?? { whole: 0, shown: 0 };
      c.whole++;
      if (keeps(item!)) c.shown++;
      counts.set(id, c);
    }
    return counts;
  }, [selection.paths, listOfPath, byPath, keeps]);
  const selectedInFolders = useMemo(
    () =>
      selectedPerFolder(selection.paths, (p) => {
        const item = byPath.get(p);
        return item !== undefined && keeps(item);
      }),
    [selection.paths, byPath, keeps],
  );

  // A changelist's description is its message until one is typed.
  useEffect(() => {
    setMessages((old) => {
      let next = old;
      for (const c of changelists) if (c.description && !old[c.id]) next = { ...next, [c.id]: c.description };
      return next;
    });
  }, [changelists]);

  const mods = (e: MouseEvent): Modifiers => ({ shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
  const clickPath = (path: string, list: readonly string[], e: MouseEvent) =>
    setSelection((s) => clickFile(s, path, list, mods(e)));
  const clickRow = (row: PendingRow, e: MouseEvent) => {
    if (row.type === "file") clickPath(row.item.path, shownFiles, e);
    else if (row.paths.length > 0) setSelection((s) => clickFolder(s, row.paths, mods(e)));
  };
  const openMenu = (e: MouseEvent, paths: string[], folder: boolean) => {
    e.preventDefault();
    if (paths.length > 0) setSelection((s) => (folder ? rightClickFolder(s, paths) : rightClickFile(s, paths[0])));
    setMenu({ x: e.clientX, y: e.clientY });
  };
  const unselect = (paths: readonly string[]) =>
    setSelection((s) => {
      const next = new Set(s.paths);
      for (const p of paths) next.delete(p);
      return { ...s, paths: next };
    });

  const revertStep = useCallback(
    async (paths: string[]) => {
      setError("");
      try {
        await props.onRevert(paths);
        unselect(paths);
        await props.onRefresh();
      } catch (e) {
        setError(failureText(e));
      }
    },
    [props],
  );

  const revertItems = (list: PendingItem[]) => {
    const plan = revertPlan(list);
    if (plan.undo.length > 0) props.onUndoDelete(plan.undo);
    if (plan.dismiss.length > 0) props.onDismiss(plan.dismiss);
    unselect([...plan.undo, ...plan.dismiss]);
    if (plan.revert.length > 0) void revertStep(plan.revert);
  };

  const guard = async (run: () => Promise<void>) => {
    try {
      await run();
      return true;
    } catch (e) {
      setError(failureText(e));
      return false;
    }
  };

  const moveTo = async (paths: string[], id: number) => {
    if (paths.length === 0) return;
    await guard(() => props.onMoveFiles(paths, id));
  };

  async function checkin(list: Changelist, groupPaths: string[]) {
    const paths = groupPaths.filter((p) => selection.paths.has(p));
    const message = (messages[list.id] ?? "").trim();
    if (paths.length === 0 || message === "") return;
    setCheckingIn(list.id);
    setError("");
    try {
      // Stopped before the upload: the selection and the message stay for
      // the next try.
      if (!(await props.onCheckin(paths, message))) return;
      unselect(paths);
      setMessages((old) => {
        const next = { ...old };
        delete next[list.id];
        return next;
      });
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCheckingIn(null);
    }
  }

  async function requestRelease(lock: LockRecord) {
    if (!repoId) return;
    setRequesting(lock.path);
    try {
      const users = await call("list_users_simple", { repoId });
      const holder = users.find((u) => u.username === lock.locked_by);
      if (!holder) {
        setError(userNotFoundText(lock.locked_by));
        return;
      }
      await call("create_task", { repoId, ...releaseTaskOf(lock.path, holder.id) });
      setRequested((old) => new Set(old).add(lock.path));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRequesting(null);
    }
  }

  const startDrag = (e: DragEvent, path: string) => {
    const paths = selection.paths.has(path) ? [...selection.paths] : [path];
    e.dataTransfer.setData("text/plain", dragText(paths));
    e.dataTransfer.effectAllowed = "move";
  };
  const drop = (e: DragEvent, id: number) => {
    e.preventDefault();
    setDropTarget(null);
    // A refused move is said, as the menu's is.
    void moveTo(droppedPaths(e.dataTransfer.getData("text/plain")), id);
  };

  // The tree: a virtualised list whose height follows its container.
  const observer = useRef<ResizeObserver | null>(null);
  const container = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    observer.current = new ResizeObserver(([entry]) => {
      const h = entry.contentRect.height;
      if (h > 0) setTreeHeight(h);
    });
    observer.current.observe(el);
  }, []);
  const [treeTop, setTreeTop] = useState(0);
  const treeView = rowWindow(rows.length, pendingRowHeight, overscan, treeHeight, treeTop);

  const selectedItems = [...selection.paths].map((p) => byPath.get(p)).filter((i): i is PendingItem => !!i);
  const menuItems: ContextMenuItem[] = [
    { label: "Revert / undo", onClick: () => revertItems(selectedItems) },
    ...changelists.map((c, k) => ({
      label: `Move to "${c.name}"`,
      separatorBefore: k === 0,
      onClick: () => {
        const paths = [...selection.paths];
        void moveTo(paths, c.id).then(() => setSelection({ paths: new Set(), anchor: null }));
      },
    })),
  ];

  const toggleIn = <T,>(set: ReadonlySet<T>, value: T) => {
    const next = new Set(set);
    if (next.has(value)) next.delete(value);
    else next.add(value);
    return next;
  };

  return (
    // Two panes side by side while each has room for a file's name beside
    // its badge, size and action; one above the other below that.
    <div className="@container flex h-full min-h-0 flex-col gap-2 p-3">
      {error && (
        <div
          role="alert"
          className="break-words rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-danger"
        >
          {error}
        </div>
      )}
      <div className="flex items-center gap-2">
        <h2 className="flex-1 text-sm font-semibold">My Pending Changes ({items.length})</h2>
        <button type="button" onClick={() => setNewForm({ name: "", description: "" })} className={button}>
          <Plus aria-hidden className="mr-1 inline h-3 w-3" />
          New Changelist
        </button>
      </div>
      <div className="grid min-h-0 flex-1 grid-rows-[minmax(0,2fr)_minmax(0,3fr)] gap-3 @min-[45rem]:grid-cols-2 @min-[45rem]:grid-rows-1">
        <div className="flex min-h-0 flex-col rounded-md border border-border-subtle">
          <div className="flex items-center gap-1 border-b border-border-subtle p-2 text-xs">
            {(["add", "edit", "delete"] as const).map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={types.has(t)}
                onClick={() => setTypes((old) => toggleIn(old, t))}
                className={`shrink-0 rounded px-2 py-0.5 ${types.has(t) ? filterActive[t] : "border border-border"}`}
              >
                {t}
              </button>
            ))}
            <input
              placeholder="Filter by name..."
              value={nameFilter}
              onChange={(e) => setNameFilter(e.target.value)}
              className="min-w-0 flex-1 rounded border border-border bg-base px-2 py-0.5"
            />
            <span data-testid="tree-count" className="shrink-0 whitespace-nowrap text-ink-tertiary">
              {fileCountText(shownFiles.length)}
            </span>
          </div>
          <div ref={container} className="min-h-0 flex-1">
            {rows.length === 0 ? (
              <p className="p-4 text-sm text-ink-secondary">
                {items.length === 0 ? "No pending changes. Check out or add files." : "No files match the filter."}
              </p>
            ) : (
              <div
                data-testid="pending-tree"
                className="h-full overflow-auto"
                style={{ height: treeHeight }}
                onScroll={(e: UIEvent<HTMLDivElement>) => setTreeTop(e.currentTarget.scrollTop)}
              >
                <div style={{ height: treeView.box, position: "relative" }}>
                  {rows.slice(treeView.first, treeView.last).map((row, k) => {
                    const style = {
                      position: "absolute" as const,
                      top: treeView.offset + k * pendingRowHeight,
                      left: 0,
                      right: 0,
                      height: pendingRowHeight,
                    };
                    if (row.type === "folder") {
                      const inside = selectedInFolders.get(row.fullPath) ?? 0;
                      const any = inside > 0;
                      const all = row.count > 0 && inside === row.count;
                      return (
                        <div
                          key={`d:${row.fullPath}`}
                          role="row"
                          data-folder={row.fullPath}
                          style={{ ...style, paddingLeft: row.depth * 16 }}
                          onClick={(e) => clickRow(row, e)}
                          onContextMenu={(e) => openMenu(e, row.paths, true)}
                          className={`flex cursor-default items-center gap-1 text-sm ${all ? "bg-accent/10" : "hover:bg-subtle"}`}
                        >
                          <button
                            type="button"
                            title={row.expanded ? "Collapse" : "Expand"}
                            onClick={(e) => {
                              e.stopPropagation();
                              setCollapsedFolders((old) => toggleIn(old, row.fullPath));
                            }}
                            className="rounded p-0.5 hover:bg-base"
                          >
                            {row.expanded ? (
                              <ChevronDown aria-hidden className="h-4 w-4" />
                            ) : (
                              <ChevronRight aria-hidden className="h-4 w-4" />
                            )}
                          </button>
                          {row.expanded ? (
                            <FolderOpen aria-hidden className="h-4 w-4 text-ink-tertiary" />
                          ) : (
                            <Folder aria-hidden className="h-4 w-4 text-ink-tertiary" />
                          )}
                          <span className="truncate">{row.name}</span>
                          <span className={`text-xs ${any ? "text-accent" : "text-ink-tertiary"}`}>{row.count}</span>
                        </div>
                      );
                    }
                    const item = row.item;
                    const selected = selection.paths.has(item.path);
                    return (
                      <div
                        key={`f:${item.path}`}
                        role="row"
                        data-path={item.path}
                        aria-selected={selected}
                        draggable
                        onDragStart={(e) => startDrag(e, item.path)}
                        style={{ ...style, paddingLeft: row.depth * 16 + 4 }}
                        onClick={(e) => clickRow(row, e)}
                        onContextMenu={(e) => openMenu(e, [item.path], false)}
                        className={`flex cursor-default items-center gap-2 border-l-2 text-sm ${
                          selected ? "border-accent bg-accent/10" : "border-transparent hover:bg-subtle"
                        }`}
                      >
                        {typeIcon(item.changeType)}
                        <span
                          title={item.path}
                          className={`truncate ${item.changeType === "delete" ? "text-danger line-through" : ""}`}
                        >
                          {item.path.slice(item.path.lastIndexOf("/") + 1)}
                        </span>
                      </div>
                    );
                  })}
                </div>
              </div>
            )}
          </div>
        </div>

        <div className="min-h-0 space-y-3 overflow-y-auto">
          {newForm && (
            <div className="space-y-2 rounded-md border border-accent/40 p-3">
              <h3 className="text-sm font-semibold">New Changelist</h3>
              <input
                autoFocus
                placeholder="Changelist name..."
                value={newForm.name}
                onChange={(e) => setNewForm({ ...newForm, name: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && newForm.name.trim() !== "") void create();
                  if (e.key === "Escape") setNewForm(null);
                }}
                className="w-full rounded border border-border bg-base px-2 py-1 text-sm"
              />
              <textarea
                rows={2}
                placeholder="Description (optional, becomes default commit message)..."
                value={newForm.description}
                onChange={(e) => setNewForm({ ...newForm, description: e.target.value })}
                className="w-full rounded border border-border bg-base px-2 py-1 text-sm"
              />
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => setNewForm(null)} className={button}>
                  Cancel
                </button>
                <button
                  type="button"
                  disabled={newForm.name.trim() === ""}
                  onClick={() => void create()}
                  className={button}
                >
                  Create
                </button>
              </div>
            </div>
          )}
          {renameForm && (
            <div className="space-y-2 rounded-md border border-accent/40 p-3">
              <h3 className="text-sm font-semibold">Rename Changelist</h3>
              <input
                autoFocus
                placeholder="Name..."
                value={renameForm.name}
                onChange={(e) => setRenameForm({ ...renameForm, name: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void rename();
                  if (e.key === "Escape") setRenameForm(null);
                }}
                className="w-full rounded border border-border bg-base px-2 py-1 text-sm"
              />
              <textarea
                rows={2}
                placeholder="Description..."
                value={renameForm.description}
                onChange={(e) => setRenameForm({ ...renameForm, description: e.target.value })}
                className="w-full rounded border border-border bg-base px-2 py-1 text-sm"
              />
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => setRenameForm(null)} className={button}>
                  Cancel
                </button>
                <button type="button" onClick={() => void rename()} className={button}>
                  Save
                </button>
              </div>
            </div>
          )}

          {groups.map(({ changelist: list, items: group }) => {
            const open = !collapsedLists.has(list.id);
            const shown = shownByList.get(list.id) ?? [];
            const { whole: k, shown: shownSelected } = selectedPerList.get(list.id) ?? { whole: 0, shown: 0 };
            const groupPaths = () => group.map((i) => i.path);
            const message = messages[list.id] ?? "";
            const busy = checkingIn === list.id;
            return (
              <div
                key={list.id}
                data-changelist={list.id}
                onDragOver={(e) => {
                  e.preventDefault();
                  e.dataTransfer.dropEffect = "move";
                  setDropTarget(list.id);
                }}
                onDragLeave={() => setDropTarget((t) => (t === list.id ? null : t))}
                onDrop={(e) => drop(e, list.id)}
                className={`rounded-md border ${dropTarget === list.id ? "border-accent ring-1 ring-accent" : "border-border-subtle"}`}
              >
                <div
                  className="flex cursor-pointer items-center gap-2 px-3 py-2 hover:bg-subtle"
                  onClick={() => setCollapsedLists((old) => toggleIn(old, list.id))}
                >
                  {open ? (
                    <ChevronDown aria-hidden className="h-4 w-4" />
                  ) : (
                    <ChevronRight aria-hidden className="h-4 w-4" />
                  )}
                  <span className="min-w-0 flex-1 truncate text-sm font-semibold" title={list.name}>
                    {list.name} <span className="font-normal text-ink-tertiary">({fileCountText(group.length)})</span>
                  </span>
                  {list.id !== 0 && (
                    <>
                      <button
                        type="button"
                        title="Rename"
                        onClick={(e) => {
                          e.stopPropagation();
                          setRenameForm({ id: list.id, name: list.name, description: list.description });
                        }}
                        className="shrink-0 rounded p-1 hover:bg-base"
                      >
                        <Pencil aria-hidden className="h-3 w-3" />
                      </button>
                      <button
                        type="button"
                        title="Delete changelist"
                        onClick={(e) => {
                          e.stopPropagation();
                          if (window.confirm(deleteChangelistQuestion))
                            void guard(() => props.onDeleteChangelist(list.id));
                        }}
                        className="shrink-0 rounded p-1 text-danger hover:bg-base"
                      >
                        <Trash2 aria-hidden className="h-3 w-3" />
                      </button>
                    </>
                  )}
                </div>
                {open && (
                  <div className="space-y-2 border-t border-border-subtle p-3">
                    {templates.length > 0 && (
                      <select
                        aria-label="Use template..."
                        value=""
                        onChange={(e) => {
                          const t = templates[Number(e.target.value)];
                          if (t) setMessages((old) => ({ ...old, [list.id]: t.template }));
                        }}
                        className="w-full rounded border border-border px-2 py-1 pr-8 text-sm"
                      >
                        <option value="">Use template...</option>
                        {templates.map((t, i) => (
                          <option key={i} value={i}>
                            {t.name}
                            {t.required ? " *" : ""}
                          </option>
                        ))}
                      </select>
                    )}
                    <textarea
                      rows={2}
                      placeholder="Describe your changes..."
                      value={message}
                      onChange={(e) => setMessages((old) => ({ ...old, [list.id]: e.target.value }))}
                      className="w-full rounded border border-border bg-base px-2 py-1 text-sm"
                    />
                    <div className="flex flex-wrap items-center gap-2 text-xs">
                      <button
                        type="button"
                        title="Select all in this changelist"
                        onClick={() =>
                          setSelection((s) => {
                            const next = new Set(s.paths);
                            const all = shown.length > 0 && shownSelected === shown.length;
                            for (const i of shown) {
                              if (all) next.delete(i.path);
                              else next.add(i.path);
                            }
                            return { ...s, paths: next };
                          })
                        }
                        className="rounded p-0.5 hover:bg-subtle"
                      >
                        {shown.length > 0 && shownSelected === shown.length ? (
                          <CheckSquare aria-hidden className="h-4 w-4 text-accent" />
                        ) : shownSelected > 0 ? (
                          <MinusSquare aria-hidden className="h-4 w-4 text-accent" />
                        ) : (
                          <Square aria-hidden className="h-4 w-4" />
                        )}
                      </button>
                      <span data-testid="selected-count">{selectedText(k, group.length)}</span>
                      {k > 0 && (
                        <button
                          type="button"
                          onClick={() => revertItems(group.filter((i) => selection.paths.has(i.path)))}
                          className={button}
                        >
                          Revert
                        </button>
                      )}
                      {k > 0 && changelists.length > 1 && (
                        <span className="relative">
                          <button
                            type="button"
                            onClick={() => setMoveOpen((m) => (m === list.id ? null : list.id))}
                            className={button}
                          >
                            Move to...
                          </button>
                          {moveOpen === list.id && (
                            <span
                              role="menu"
                              className="shadow-card absolute left-0 top-full z-30 mt-1 block w-48 rounded-md border border-border-subtle bg-surface py-1"
                            >
                              {changelists
                                .filter((c) => c.id !== list.id)
                                .map((c) => (
                                  <button
                                    key={c.id}
                                    type="button"
                                    role="menuitem"
                                    onClick={() => {
                                      // The menu closes on the choice, not on the answer: a
                                      // second click must not send the move again.
                                      const paths = groupPaths().filter((p) => selection.paths.has(p));
                                      setMoveOpen(null);
                                      void moveTo(paths, c.id).then(() => unselect(paths));
                                    }}
                                    className="block w-full px-3 py-1 text-left hover:bg-subtle"
                                  >
                                    {c.name}
                                  </button>
                                ))}
                            </span>
                          )}
                        </span>
                      )}
                      <span className="flex-1" />
                      <button
                        type="button"
                        disabled={k === 0 || message.trim() === "" || busy}
                        onClick={() => void checkin(list, groupPaths())}
                        className="shrink-0 whitespace-nowrap rounded-md bg-accent px-3 py-1 text-xs font-semibold text-inset disabled:opacity-50"
                      >
                        {busy ? "Checking in..." : "Checkin Selected"}
                      </button>
                    </div>
                    {shown.length === 0 ? (
                      <p className="text-xs text-ink-tertiary">No files in this changelist</p>
                    ) : (
                      <ChangelistFileList
                        items={shown}
                        row={(item) => (
                          <ChangelistFileRow
                            item={item}
                            selected={selection.paths.has(item.path)}
                            onClick={(e) =>
                              clickPath(
                                item.path,
                                shown.map((i) => i.path),
                                e,
                              )
                            }
                            onContextMenu={(e) => openMenu(e, [item.path], false)}
                            onDragStart={(e) => startDrag(e, item.path)}
                            onUndo={() => props.onUndoDelete([item.path])}
                            onRevert={() => void revertStep([item.path])}
                            onDismiss={() => props.onDismiss([item.path])}
                          />
                        )}
                      />
                    )}
                  </div>
                )}
              </div>
            );
          })}

          {elsewhere.length > 0 && (
            <div className="space-y-1 rounded-md border border-border-subtle p-3">
              <h3 className="text-sm font-semibold">My Locks - Other Workspaces ({elsewhere.length})</h3>
              <p className="text-xs text-ink-tertiary">
                These files are locked by you in another workspace. You can force unlock them to work on them here.
              </p>
              {elsewhere.map((f) => (
                <div key={f.path} data-own-lock={f.path} className="flex items-center gap-2 text-sm">
                  <Lock aria-hidden className="h-4 w-4 text-warning" />
                  <span className="min-w-0 flex-1 truncate font-mono text-xs">{f.path}</span>
                  <span className="shrink-0 font-mono text-xs">v{f.version}</span>
                  <button
                    type="button"
                    onClick={() => window.confirm(forceUnlockQuestion(f.path)) && void revertStep([f.path])}
                    className={button}
                  >
                    Force Unlock
                  </button>
                </div>
              ))}
            </div>
          )}

          <div className="space-y-1 rounded-md border border-border-subtle p-3">
            <h3 className="text-sm font-semibold">Other Users&apos; Locks ({theirs.length})</h3>
            {theirs.length === 0 ? (
              <p className="flex items-center gap-2 text-xs text-ink-tertiary">
                <Lock aria-hidden className="h-4 w-4" />
                No other users have active locks.
              </p>
            ) : (
              // Fixed columns: a long path wraps in its own, the action keeps its line.
              <table className="w-full table-fixed text-left text-xs">
                <thead>
                  <tr className="text-ink-tertiary">
                    <th className="py-1">File</th>
                    <th className="w-20 py-1">Locked By</th>
                    <th className="w-28 py-1">Locked Since</th>
                    <th className="w-28 py-1">Actions</th>
                  </tr>
                </thead>
                <tbody>
                  {theirs.map((l) => (
                    <tr key={l.path} data-lock={l.path} className="align-top">
                      <td className="break-all py-1 pr-2 font-mono">{l.path}</td>
                      <td className="truncate py-1 pr-2" title={l.locked_by}>
                        {l.locked_by}
                      </td>
                      <td className="py-1 pr-2">{formatDateTime(l.acquired_at)}</td>
                      <td className="py-1">
                        {requested.has(l.path) ? (
                          <span className="text-success">Requested</span>
                        ) : (
                          <button
                            type="button"
                            title="Request lock release"
                            disabled={requesting === l.path}
                            onClick={() => void requestRelease(l)}
                            className={button}
                          >
                            Request Release
                          </button>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </div>
        </div>
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems} onClose={() => setMenu(null)} />}
    </div>
  );

  async function create() {
    if (!newForm) return;
    const form = newForm;
    if (await guard(() => props.onCreateChangelist(form.name.trim(), form.description.trim()))) setNewForm(null);
  }

  async function rename() {
    if (!renameForm) return;
    const form = renameForm;
    if (await guard(() => props.onRenameChangelist(form.id, form.name.trim(), form.description.trim())))
      setRenameForm(null);
  }
}

// A card draws only the rows in its scroll box: a default changelist of
// 100,000 untracked files would otherwise take minutes to show.
const changelistRowHeight = 44;
const changelistRowsInView = 12;

function ChangelistFileList({ items, row }: { items: readonly PendingItem[]; row(item: PendingItem): ReactNode }) {
  const height = Math.min(items.length, changelistRowsInView) * changelistRowHeight;
  const [top, setTop] = useState(0);
  const view = rowWindow(items.length, changelistRowHeight, overscan, height, top);
  return (
    <div className="overflow-auto" style={{ height }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ height: view.box, position: "relative" }}>
        {items.slice(view.first, view.last).map((item, k) => (
          <div
            key={item.path}
            style={{
              position: "absolute",
              top: view.offset + k * changelistRowHeight,
              left: 0,
              right: 0,
              height: changelistRowHeight,
            }}
          >
            {row(item)}
          </div>
        ))}
      </div>
    </div>
  );
}

function ChangelistFileRow({
  item,
  selected,
  onClick,
  onContextMenu,
  onDragStart,
  onUndo,
  onRevert,
  onDismiss,
}: {
  item: PendingItem;
  selected: boolean;
  onClick(e: MouseEvent): void;
  onContextMenu(e: MouseEvent): void;
  onDragStart(e: DragEvent): void;
  onUndo(): void;
  onRevert(): void;
  onDismiss(): void;
}) {
  const slash = item.path.lastIndexOf("/");
  const action =
    item.changeType === "delete"
      ? { label: "Undo", title: "Undo delete", run: onUndo, tone: "" }
      : checkedOutHere(item)
        ? { label: "Revert", title: "Revert (releases the lock)", run: onRevert, tone: "text-danger" }
        : { label: "Remove", title: "Dismiss from pending", run: onDismiss, tone: "" };
  return (
    <div
      role="row"
      data-cl-path={item.path}
      aria-selected={selected}
      draggable
      onDragStart={onDragStart}
      onClick={onClick}
      onContextMenu={onContextMenu}
      className={`flex h-full cursor-default items-center gap-2 rounded px-2 py-1 text-sm ${selected ? "bg-accent/10" : "hover:bg-subtle"}`}
    >
      {typeIcon(item.changeType)}
      <div className="min-w-0 flex-1">
        <div className={`truncate ${item.changeType === "delete" ? "text-danger line-through" : ""}`}>
          {item.path.slice(slash + 1)}
        </div>
        {slash > 0 && (
          <div className="truncate text-xs text-ink-tertiary" title={item.path}>
            {item.path.slice(0, slash)}
          </div>
        )}
      </div>
      <span className={`shrink-0 rounded px-1.5 text-xs ${typeBadge[item.changeType]}`}>{item.changeType}</span>
      <span className="w-16 shrink-0 text-right text-xs text-ink-tertiary">
        {item.file_size === null ? "—" : formatSize(item.file_size)}
      </span>
      <button
        type="button"
        title={action.title}
        onClick={(e) => {
          e.stopPropagation();
          action.run();
        }}
        className={`${button} ${action.tone}`}
      >
        {action.label}
      </button>
    </div>
  );
}
