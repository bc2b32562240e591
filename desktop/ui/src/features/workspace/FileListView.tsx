// The "Files" sub-view: the workspace as a folder tree with search, status
// chips, selection and the file operations, drawn as a virtualised list.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  Check,
  ChevronDown,
  ChevronRight,
  Download,
  File,
  Folder,
  FolderOpen,
  GitCommitVertical,
  History,
  ListPlus,
  Lock,
  Plus,
  RotateCcw,
  Search,
  Trash2,
  Upload,
  X,
} from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import type { FileStatus } from "../../commands/records";
import { AddToTaskDialog } from "../../components/AddToTaskDialog";
import { ContextMenu, type ContextMenuItem } from "../../components/ContextMenu";
import { FileTimelineDialog } from "../../components/FileTimelineDialog";
import { NotificationsPanel } from "../../components/NotificationsPanel";
import { Spinner } from "../../components/Spinner";
import {
  actionFiles,
  checkedOutByUser,
  chipCounts,
  chips,
  countText,
  fileStatusIcon,
  fileFilter,
  historyTarget,
  isFiltering,
  lockHolderText,
  revisionText,
  sizeText,
  statusBadge,
  type BarAction,
  type ChipKey,
  type Tone,
} from "./fileStatus";
import {
  clickFile,
  clickFolder,
  fileTreeFromStatuses,
  filteredTree,
  rightClickFile,
  rightClickFolder,
  visibleTreeRows,
  type Modifiers,
  type Selection,
  type TreeRow,
} from "./fileTree";
import type { Outcome } from "./workspaceTab";
import { shownAlready } from "../../lib/log";

export const rowHeight = 36;
const overscan = 20;
const minListHeight = 200;

const toneText: Record<Tone, string> = {
  danger: "text-danger",
  warning: "text-warning",
  purple: "text-purple-500",
  blue: "text-blue-500",
  success: "text-success",
  neutral: "text-ink-tertiary",
};
const toneBadge: Record<Tone, string> = {
  danger: "bg-danger/15 text-danger",
  warning: "bg-warning/15 text-warning",
  purple: "bg-purple-500/15 text-purple-700 dark:text-purple-300",
  blue: "bg-blue-500/15 text-blue-700 dark:text-blue-300",
  success: "bg-success/15 text-success",
  neutral: "bg-subtle text-ink-secondary",
};
const chipColours: Record<string, [string, string]> = {
  green: ["border-green-500/40 text-green-700 dark:text-green-400", "bg-green-700 text-white"],
  yellow: ["border-yellow-500/40 text-yellow-800 dark:text-yellow-400", "bg-yellow-700 text-white"],
  purple: ["border-purple-500/40 text-purple-700 dark:text-purple-400", "bg-purple-600 text-white"],
  blue: ["border-blue-500/40 text-blue-700 dark:text-blue-400", "bg-blue-600 text-white"],
  orange: ["border-orange-500/40 text-orange-800 dark:text-orange-400", "bg-orange-700 text-white"],
  red: ["border-red-500/40 text-red-700 dark:text-red-400", "bg-red-700 text-white"],
};

export interface FileListProps {
  files: FileStatus[];
  repoId: number;
  currentUsername: string;
  isSyncingServer: boolean;
  isLoading: boolean;
  deletedPaths: ReadonlySet<string>;
  checkinResult: Outcome | null;
  onRefresh(): Promise<void>;
  onCheckout(paths: string[]): Promise<void>;
  // Resolves true when files were checked in; false when nothing was.
  onCheckin(paths: string[], message: string): Promise<boolean>;
  onRevert(paths: string[]): Promise<void>;
  onUndoDelete(paths: string[]): void;
  onAddFiles(paths: string[]): Promise<void>;
  onDeleteFiles(paths: string[]): void;
  onSyncFiles(paths: string[]): Promise<void>;
  // A sync that would overwrite the user's work goes through a question.
  onConfirmForceSync(paths: string[]): void;
  onDismissResult(): void;
  onSelectionChange(paths: string[]): void;
  // A file and false, or a folder and true ("" for the whole repository).
  onShowFileHistory(path: string, isFolder: boolean): void;
}

interface RowHandlers {
  click(row: TreeRow, e: MouseEvent): void;
  doubleClick(row: TreeRow): void;
  contextMenu(row: TreeRow, e: MouseEvent): void;
  toggle(path: string): void;
}

// The columns of the header and the rows: narrower ones on a narrow list,
// so the name keeps most of the width.
const columns =
  "grid-cols-[minmax(0,1fr)_6.5rem_4.5rem_6rem_3rem] @min-[40rem]:grid-cols-[minmax(0,1fr)_8rem_6rem_8rem_4rem]";

const FileRow = memo(function FileRow({
  row,
  selected,
  marked,
  currentUsername,
  handlers,
}: {
  row: TreeRow;
  selected: boolean;
  marked: boolean;
  currentUsername: string;
  handlers: RowHandlers;
}) {
  const f = row.node.fileStatus!;
  const icon = fileStatusIcon(f, marked);
  const badge = statusBadge(f, marked);
  return (
    <div
      role="row"
      aria-selected={selected}
      data-path={f.path}
      onClick={(e) => handlers.click(row, e)}
      onContextMenu={(e) => handlers.contextMenu(row, e)}
      className={`grid h-9 cursor-default ${columns} items-center border-l-2 pr-3 text-sm ${
        selected ? "border-accent bg-accent/10" : "border-transparent hover:bg-subtle"
      }`}
    >
      <div className="flex min-w-0 items-center gap-2" style={{ paddingLeft: row.depth * 20 + 24 }}>
        <span title={icon.tooltip} data-testid="status-icon" className={toneText[icon.tone]}>
          {f.is_locked ? <Lock aria-hidden className="h-4 w-4" /> : <File aria-hidden className="h-4 w-4" />}
        </span>
        <span className="truncate">{row.node.name}</span>
      </div>
      <div>
        <span
          data-testid="status-badge"
          className={`whitespace-nowrap rounded px-1.5 py-0.5 text-xs ${toneBadge[badge.tone]}`}
        >
          {badge.word}
        </span>
      </div>
      <div className="truncate text-ink-secondary">{sizeText(f)}</div>
      <div className="truncate text-ink-secondary">{lockHolderText(f, currentUsername)}</div>
      <div className="truncate text-ink-tertiary">{revisionText(f)}</div>
    </div>
  );
});

const FolderRow = memo(function FolderRow({
  row,
  expanded,
  anySelected,
  allSelected,
  handlers,
}: {
  row: TreeRow;
  expanded: boolean;
  anySelected: boolean;
  allSelected: boolean;
  handlers: RowHandlers;
}) {
  const n = row.node.descendantFilePaths.length;
  return (
    <div
      role="row"
      data-folder={row.node.fullPath}
      aria-selected={allSelected}
      onClick={(e) => handlers.click(row, e)}
      onDoubleClick={() => handlers.doubleClick(row)}
      onContextMenu={(e) => handlers.contextMenu(row, e)}
      className={`flex h-9 cursor-default items-center gap-1.5 pr-3 text-sm ${allSelected ? "bg-accent/10" : "hover:bg-subtle"}`}
      style={{ paddingLeft: row.depth * 20 + 4 }}
    >
      <button
        type="button"
        title={expanded ? "Collapse" : "Expand"}
        onClick={(e) => {
          e.stopPropagation();
          handlers.toggle(row.node.fullPath);
        }}
        className="rounded p-0.5 hover:bg-subtle"
      >
        {expanded ? <ChevronDown aria-hidden className="h-4 w-4" /> : <ChevronRight aria-hidden className="h-4 w-4" />}
      </button>
      {expanded ? (
        <FolderOpen aria-hidden className="h-4 w-4 text-accent" />
      ) : (
        <Folder aria-hidden className="h-4 w-4 text-accent" />
      )}
      <span className="truncate">{row.node.name}</span>
      <span
        title={`${n} file${n === 1 ? "" : "s"} in this folder`}
        className={anySelected ? "text-accent" : "text-ink-tertiary"}
      >
        ({n})
      </span>
    </div>
  );
});

const visibleFiles = (rows: readonly TreeRow[]) => rows.filter((r) => r.type === "file").map((r) => r.node.fullPath);

const busyLabels: Partial<Record<BarAction, string>> = {
  add: "Adding...",
  checkout: "Checking out...",
  revert: "Reverting...",
  delete: "Marking...",
  download: "Downloading...",
};

export function FileListView(props: FileListProps) {
  const { files, deletedPaths, isSyncingServer, isLoading, checkinResult, currentUsername } = props;
  const [selection, setSelection] = useState<Selection>({ paths: new Set(), anchor: null });
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [search, setSearch] = useState("");
  const [activeChips, setActiveChips] = useState<ReadonlySet<ChipKey>>(new Set());
  const [message, setMessage] = useState("");
  const [checkinOpen, setCheckinOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [busy, setBusy] = useState<BarAction | null>(null);
  const [listHeight, setListHeight] = useState(600);
  const [taskPath, setTaskPath] = useState<string | null>(null);
  const [timelinePath, setTimelinePath] = useState<string | null>(null);

  // Callbacks read the latest props and state through a ref, so the rows'
  // handlers stay the same object and a row redraws only for its own inputs.
  const live = useRef({ props, selection });
  live.current = { props, selection };

  const onSelectionChange = props.onSelectionChange;
  useEffect(() => onSelectionChange([...selection.paths]), [selection, onSelectionChange]);

  // The listing's tree is built (and sorted) once; a key in the search
  // field or a chip cuts the shown tree from it.
  const counts = useMemo(() => chipCounts(files), [files]);
  const whole = useMemo(() => fileTreeFromStatuses(files), [files]);
  const keep = useMemo(() => fileFilter(search, activeChips), [search, activeChips]);
  const tree = useMemo(
    () => (keep ? filteredTree(whole, (n) => keep(n.fileStatus!, n.searchPath)) : whole),
    [whole, keep],
  );
  const filtering = isFiltering(search, activeChips);
  const rows = useMemo(
    () => visibleTreeRows(tree, filtering ? () => true : (p) => expanded.has(p)),
    [tree, filtering, expanded],
  );
  const byPath = useMemo(() => new Map(files.map((f) => [f.path, f])), [files]);
  // The visible files in order, which only a shift-click reads: listed then,
  // not on every key in the search field.
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const handlers = useMemo<RowHandlers>(() => {
    const mods = (e: MouseEvent): Modifiers => ({ shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
    return {
      click(row, e) {
        const s = live.current.selection;
        setSelection(
          row.type === "file"
            ? clickFile(s, row.node.fullPath, e.shiftKey ? visibleFiles(rowsRef.current) : [], mods(e))
            : clickFolder(s, row.node.descendantFilePaths, mods(e)),
        );
      },
      doubleClick(row) {
        this.toggle(row.node.fullPath);
      },
      contextMenu(row, e) {
        e.preventDefault();
        const s = live.current.selection;
        setSelection(
          row.type === "file"
            ? rightClickFile(s, row.node.fullPath)
            : rightClickFolder(s, row.node.descendantFilePaths),
        );
        setMenu({ x: e.clientX, y: e.clientY });
      },
      toggle(path) {
        setExpanded((old) => {
          const next = new Set(old);
          if (next.has(path)) next.delete(path);
          else next.add(path);
          return next;
        });
      },
    };
  }, []);

  // The list's height follows its container; a height of 0 (hidden) is ignored.
  const observer = useRef<ResizeObserver | null>(null);
  const container = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    observer.current = new ResizeObserver(([entry]) => {
      const h = entry.contentRect.height;
      if (h > 0) setListHeight(h);
    });
    observer.current.observe(el);
  }, []);
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan,
    initialRect: { width: 0, height: Math.max(minListHeight, listHeight) },
  });

  const selectedFiles = useMemo(
    () => [...selection.paths].map((p) => byPath.get(p)).filter((f): f is FileStatus => f !== undefined),
    [selection, byPath],
  );
  const clear = () => setSelection({ paths: new Set(), anchor: null });

  async function runAction(action: BarAction) {
    const p = live.current.props;
    const targets = actionFiles(action, selectedFiles, p.deletedPaths).map((f) => f.path);
    if (targets.length === 0) return;
    if (action === "checkin") {
      setCheckinOpen(true);
      return;
    }
    if (action === "delete") {
      p.onDeleteFiles(targets);
      clear();
      return;
    }
    setBusy(action);
    try {
      if (action === "add") {
        await p.onAddFiles(targets);
        await p.onRefresh();
      } else if (action === "checkout") {
        await p.onCheckout(targets);
        await p.onRefresh();
        clear();
      } else if (action === "revert") {
        const marked = targets.filter((t) => p.deletedPaths.has(t));
        const mine = selectedFiles.filter((f) => checkedOutByUser(f) && !p.deletedPaths.has(f.path)).map((f) => f.path);
        if (marked.length > 0) p.onUndoDelete(marked);
        if (mine.length > 0) await p.onRevert(mine);
        await p.onRefresh();
        clear();
      } else if (action === "download") {
        await p.onSyncFiles(targets);
        await p.onRefresh();
        clear();
      }
    } catch {
      // The screen reports the failure; the selection stays for another try.
    } finally {
      setBusy(null);
    }
  }

  async function checkin() {
    setCheckinOpen(false);
    try {
      const done = await props.onCheckin([...selection.paths], message);
      if (done) {
        clear();
        setMessage("");
      }
    } catch {
      // The result banner shows the failure; selection and message stay.
    }
  }

  // "Sync" from the menu overwrites local work: it asks first when a
  // selected file is checked out by the user or edited.
  function syncSelected() {
    const paths = [...selection.paths];
    if (selectedFiles.some((f) => checkedOutByUser(f) || f.modified)) props.onConfirmForceSync(paths);
    else void props.onSyncFiles(paths).catch(shownAlready);
  }

  const n = selection.paths.size;
  const only = n === 1 ? [...selection.paths][0] : null;
  const history = historyTarget([...selection.paths], byPath);
  const menuItems: ContextMenuItem[] = [
    {
      label: "Checkout",
      icon: <Lock className="h-4 w-4" />,
      disabled: n === 0,
      onClick: () => void runAction("checkout"),
    },
    {
      label: "Check In…",
      icon: <Upload className="h-4 w-4" />,
      disabled: n === 0,
      onClick: () => setCheckinOpen(true),
    },
    { label: "Sync", icon: <Download className="h-4 w-4" />, disabled: n === 0, onClick: syncSelected },
    {
      label: "Revert",
      icon: <RotateCcw className="h-4 w-4" />,
      disabled: n === 0,
      separatorBefore: true,
      onClick: () => void runAction("revert"),
    },
    {
      label: "Add to source control",
      icon: <Plus className="h-4 w-4" />,
      disabled: n === 0,
      onClick: () => void runAction("add"),
    },
    {
      label: "History",
      icon: <History className="h-4 w-4" />,
      disabled: only === null,
      separatorBefore: true,
      onClick: () => only !== null && props.onShowFileHistory(only, false),
    },
    {
      label: "Timeline & diff…",
      icon: <GitCommitVertical className="h-4 w-4" />,
      disabled: only === null,
      onClick: () => setTimelinePath(only),
    },
    {
      label: "Add to task…",
      icon: <ListPlus className="h-4 w-4" />,
      disabled: only === null,
      onClick: () => setTaskPath(only),
    },
    {
      label: "Delete",
      icon: <Trash2 className="h-4 w-4" />,
      disabled: n === 0,
      danger: true,
      separatorBefore: true,
      onClick: () => void runAction("delete"),
    },
  ];

  const bar: Array<{ action: BarAction; label: string }> = [
    { action: "add", label: "Add" },
    { action: "checkout", label: "Checkout" },
    { action: "checkin", label: "Checkin" },
    { action: "revert", label: "Revert" },
    { action: "delete", label: "Delete" },
    { action: "download", label: "Download" },
  ];

  const [allSelected, someSelected] = useMemo(() => {
    const all = files.length > 0 && files.every((f) => selection.paths.has(f.path));
    return [all, !all && selection.paths.size > 0 && files.some((f) => selection.paths.has(f.path))];
  }, [files, selection]);

  return (
    <div className="flex h-full min-h-0 flex-col gap-2 p-3">
      {files.length > 0 && (
        <>
          <div className="relative">
            <Search aria-hidden className="absolute left-2 top-1/2 h-4 w-4 -translate-y-1/2 text-ink-tertiary" />
            <input
              type="search"
              placeholder="Search files..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              className="w-full rounded-md border border-border bg-base py-1.5 pl-8 pr-8 text-sm focus:border-accent focus:outline-none"
            />
            {(search !== "" || activeChips.size > 0) && (
              <button
                type="button"
                title="Clear filters"
                onClick={() => {
                  setSearch("");
                  setActiveChips(new Set());
                }}
                className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 hover:bg-subtle"
              >
                <X aria-hidden className="h-4 w-4" />
              </button>
            )}
          </div>
          <div className="flex flex-wrap items-center gap-2 text-xs">
            {isSyncingServer && (
              <span className="flex items-center gap-1 text-ink-secondary">
                <Spinner className="h-3 w-3" /> syncing...
              </span>
            )}
            {chips
              .filter((c) => counts[c.key] > 0)
              .map((c) => {
                const on = activeChips.has(c.key);
                const [idle, active] = chipColours[c.colour];
                return (
                  <button
                    key={c.key}
                    type="button"
                    data-chip={c.key}
                    aria-pressed={on}
                    onClick={() =>
                      setActiveChips((old) => {
                        const next = new Set(old);
                        if (next.has(c.key)) next.delete(c.key);
                        else next.add(c.key);
                        return next;
                      })
                    }
                    className={`rounded-full border px-2 py-0.5 ${on ? active : idle}`}
                  >
                    {counts[c.key]} {c.label}
                  </button>
                );
              })}
            <span data-testid="count-text" className="text-ink-tertiary">
              {countText(tree.descendantFilePaths.length, files.length, search, activeChips)}
            </span>
            <span className="flex-1" />
            <NotificationsPanel />
          </div>
        </>
      )}

      {checkinResult && (
        <div
          role="status"
          data-testid="checkin-result"
          className={`flex items-center gap-2 rounded-md border px-3 py-2 text-sm ${
            checkinResult.type === "success"
              ? "border-green-500/40 bg-green-500/10 text-green-700 dark:text-green-400"
              : "border-orange-500/40 bg-orange-500/10 text-orange-700 dark:text-orange-400"
          }`}
        >
          {checkinResult.type === "success" ? (
            <Check aria-hidden className="h-4 w-4" />
          ) : (
            <X aria-hidden className="h-4 w-4" />
          )}
          <span className="flex-1">{checkinResult.text}</span>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={props.onDismissResult}
            className="rounded p-0.5 hover:bg-subtle"
          >
            <X aria-hidden className="h-3 w-3" />
          </button>
        </div>
      )}

      {n > 0 && (
        <div
          data-testid="selection-bar"
          className="flex flex-wrap items-center gap-2 rounded-md bg-accent/10 px-3 py-1.5 text-sm"
        >
          <span className="mr-2">{n} file(s) selected</span>
          {history && (
            <button
              type="button"
              onClick={() => props.onShowFileHistory(history.path, history.isFolder)}
              className="rounded border border-border bg-surface px-2 py-0.5 hover:bg-subtle"
            >
              History
            </button>
          )}
          {bar
            .filter(({ action }) => actionFiles(action, selectedFiles, deletedPaths).length > 0)
            .map(({ action, label }) => (
              <button
                key={action}
                type="button"
                disabled={busy === action}
                onClick={() => void runAction(action)}
                className="rounded border border-border bg-surface px-2 py-0.5 hover:bg-subtle disabled:opacity-50"
              >
                {busy === action ? busyLabels[action] : label}
              </button>
            ))}
        </div>
      )}

      <div className="@container flex min-h-0 flex-1 flex-col rounded-md border border-border-subtle bg-surface">
        {files.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-2 py-12 text-sm text-ink-secondary">
            {isLoading ? (
              <>
                <Spinner />
                Loading files...
              </>
            ) : (
              <>
                <Folder aria-hidden className="h-8 w-8 text-ink-tertiary" />
                <p className="font-medium">No files</p>
                <p className="text-ink-tertiary">Open a repository to see files.</p>
              </>
            )}
          </div>
        ) : (
          <>
            <div
              className={`grid ${columns} items-center border-b border-border-subtle px-3 py-1.5 text-xs font-semibold text-ink-secondary`}
            >
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  aria-label="Select all"
                  checked={allSelected}
                  ref={(el) => {
                    if (el) el.indeterminate = someSelected;
                  }}
                  onChange={(e) =>
                    setSelection(
                      e.target.checked
                        ? { paths: new Set(files.map((f) => f.path)), anchor: selection.anchor }
                        : { paths: new Set(), anchor: null },
                    )
                  }
                />
                Name
              </label>
              <span>Status</span>
              <span>Size</span>
              <span>Locked By</span>
              <span>Rev</span>
            </div>
            <div ref={container} className="min-h-0 flex-1">
              <div
                ref={scroller}
                role="grid"
                data-testid="file-rows"
                className="overflow-y-auto"
                style={{ height: Math.max(minListHeight, listHeight) }}
              >
                <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
                  {virtualizer.getVirtualItems().map((item) => {
                    const row = rows[item.index];
                    const style = {
                      position: "absolute" as const,
                      top: 0,
                      left: 0,
                      right: 0,
                      transform: `translateY(${item.start}px)`,
                    };
                    if (row.type === "file")
                      return (
                        <div key={row.node.fullPath} style={style}>
                          <FileRow
                            row={row}
                            selected={selection.paths.has(row.node.fullPath)}
                            marked={deletedPaths.has(row.node.fullPath)}
                            currentUsername={currentUsername}
                            handlers={handlers}
                          />
                        </div>
                      );
                    const beneath = row.node.descendantFilePaths;
                    const any = selection.paths.size > 0 && beneath.some((p) => selection.paths.has(p));
                    return (
                      <div key={`/${row.node.fullPath}`} style={style}>
                        <FolderRow
                          row={row}
                          expanded={filtering || expanded.has(row.node.fullPath)}
                          anySelected={any}
                          allSelected={any && beneath.every((p) => selection.paths.has(p))}
                          handlers={handlers}
                        />
                      </div>
                    );
                  })}
                </div>
              </div>
            </div>
          </>
        )}
      </div>

      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems} onClose={() => setMenu(null)} />}
      {taskPath !== null && (
        <AddToTaskDialog repoId={props.repoId} filePath={taskPath} onClose={() => setTaskPath(null)} />
      )}
      {timelinePath !== null && (
        <FileTimelineDialog repoId={props.repoId} path={timelinePath} onClose={() => setTimelinePath(null)} />
      )}

      {checkinOpen && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
          <div
            role="dialog"
            aria-modal="true"
            aria-label="Checkin Files"
            className="w-full max-w-[32rem] space-y-3 rounded-lg border border-border-subtle bg-surface p-6"
          >
            <h2 className="text-lg font-semibold">Checkin Files</h2>
            <textarea
              autoFocus
              rows={4}
              placeholder="Enter commit message..."
              value={message}
              onChange={(e) => setMessage(e.target.value)}
              className="w-full rounded-md border border-border bg-base p-2 text-sm focus:border-accent focus:outline-none"
            />
            <div className="flex justify-end gap-2">
              <button
                type="button"
                onClick={() => setCheckinOpen(false)}
                className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle"
              >
                Cancel
              </button>
              <button
                type="button"
                disabled={message.trim() === ""}
                onClick={() => void checkin()}
                className="rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50"
              >
                Checkin
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
