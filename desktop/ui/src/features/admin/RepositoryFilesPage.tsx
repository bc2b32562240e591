// "Browse" under Files: every file the server holds for the project as a
// folder tree, and the obliteration of the ticked ones in native batches.
// The tree is drawn as a virtualised list of the open folders' rows, so a
// project of 100,000 files paints a screenful, not all of them.
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronRight, File, Folder, FolderOpen, RefreshCw, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { call, failureText, listenEvent, type ObliterateProgress, type RepoFileInfo } from "../../commands";
import { useRepositoryFiles } from "./api/repositories";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Spinner } from "../../components/Spinner";
import { formatBytes } from "../../lib/format";
import { ErrorLine, PageSpinner } from "./adminForm";
import {
  buildFileTree,
  collectFilePaths,
  confirmMessage,
  filterFiles,
  folderTick,
  footerText,
  keepShown,
  obliterateButtonText,
  obliteratedText,
  obliterateFailureText,
  progressDeleted,
  progressFiles,
  progressHeadline,
  progressPercent,
  selectAllTick,
  selectedBeneath,
  toggleAll,
  toggleFile,
  toggleFolder,
  visibleRows,
  type FileNode,
  type TreeRow,
} from "./fileTree";
import { TickBox } from "./fileTreeTick";
import { logFailure } from "../../lib/log";

const rowHeight = 32;
const noFiles: RepoFileInfo[] = [];

export function RepositoryFilesPage({ repoId }: { repoId: number }) {
  const [showDeleted, setShowDeleted] = useState(false);
  const list = useRepositoryFiles(repoId, showDeleted);
  const files = list.data ?? noFiles;
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [success, setSuccess] = useState("");
  const [filter, setFilter] = useState("");
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [obliterating, setObliterating] = useState(false);
  const [progress, setProgress] = useState<ObliterateProgress | null>(null);
  const subscription = useRef<(() => Promise<void>) | null>(null);
  const running = useRef(false);

  function load() {
    setError("");
    return list.reload();
  }
  // Another project or flag is another list: what failed for the last one is not its.
  useEffect(() => setError(""), [repoId, showDeleted]);
  // Ticks are cleared by each list that lands, never by one still on its way.
  useEffect(() => {
    if (list.data !== undefined) setSelection(new Set());
  }, [list.data]);
  useEffect(
    () => () => {
      void subscription.current?.().catch((e) => logFailure("Ending the obliterate progress", e));
      subscription.current = null;
    },
    [],
  );

  // The whole tree is kept while a filter is typed, so clearing it draws at once.
  const fullTree = useMemo(() => buildFileTree(files), [files]);
  const fullPaths = useMemo(() => collectFilePaths(fullTree), [fullTree]);
  const shown = useMemo(() => filterFiles(files, filter), [files, filter]);
  const tree = useMemo(() => (filter === "" ? fullTree : buildFileTree(shown)), [filter, fullTree, shown]);
  const shownPaths = useMemo(() => (filter === "" ? fullPaths : collectFilePaths(tree)), [filter, fullPaths, tree]);
  const counts = useMemo(() => selectedBeneath(tree, selection), [tree, selection]);
  const rows = useMemo(() => visibleRows(tree, expanded), [tree, expanded]);

  function changeFilter(text: string) {
    setFilter(text);
    setSelection((s) =>
      keepShown(
        s,
        filterFiles(files, text).map((f) => f.path),
      ),
    );
  }

  function toggleExpanded(path: string) {
    setExpanded((e) => {
      const next = new Set(e);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  }

  async function obliterate() {
    if (running.current || selection.size === 0) return;
    running.current = true;
    setObliterating(true);
    setProgress(null);
    setError("");
    setSuccess("");
    let last: ObliterateProgress | null = null;
    try {
      // Heard before the command starts, so its first batch is not missed.
      subscription.current = await listenEvent<ObliterateProgress>("obliterate-progress", (e) => {
        last = e.payload;
        setProgress(e.payload);
      });
      const result = await call("admin_obliterate_files", { repoId, paths: [...selection] });
      setConfirmOpen(false);
      setSuccess(obliteratedText(result));
      await load();
    } catch (e) {
      // Batches before the failing one are gone: the list is read again
      // so it shows what is left, and the error says what went.
      const text = obliterateFailureText(failureText(e), last);
      setConfirmOpen(false);
      await load();
      setError(text);
    } finally {
      setObliterating(false);
      setProgress(null);
      const stop = subscription.current;
      subscription.current = null;
      void stop?.().catch((e) => logFailure("Ending the obliterate progress", e));
      running.current = false;
    }
  }

  const allTick = selectAllTick(shownPaths, selection);
  const percent = progressPercent(progress);

  return (
    <div className="space-y-3">
      <ErrorLine text={error} />
      {success && (
        <p role="status" className="rounded-md bg-green-50 p-2 text-sm text-green-700 dark:bg-green-900/30">
          {success}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-3">
        <label className="flex flex-1 items-center gap-2 rounded-md border border-border bg-base px-2 py-1.5">
          <Search aria-hidden className="h-4 w-4 text-ink-tertiary" />
          <input
            className="flex-1 bg-transparent text-sm focus:outline-none"
            placeholder="Filter paths..."
            value={filter}
            onChange={(e) => changeFilter(e.target.value)}
          />
        </label>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={showDeleted} onChange={(e) => setShowDeleted(e.target.checked)} />
          Show deleted
        </label>
        <button
          type="button"
          aria-label="Refresh"
          title="Refresh"
          className="rounded-md p-2 hover:bg-subtle"
          onClick={() => void load()}
        >
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
        <button
          type="button"
          disabled={selection.size === 0}
          className="ml-auto flex items-center rounded-md bg-red-600 px-3 py-2 text-sm font-semibold text-white hover:bg-red-700 disabled:opacity-50"
          onClick={() => setConfirmOpen(true)}
        >
          <Trash2 aria-hidden className="h-4 w-4" />
          {obliterateButtonText(selection.size)}
        </button>
      </div>
      {obliterating && (
        <div
          data-testid="obliterate-progress"
          className="space-y-2 rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-800 dark:bg-red-900/30 dark:text-red-200"
        >
          <div className="flex items-center gap-2">
            <Spinner />
            <span>{progressHeadline(progress, selection.size)}</span>
            {progress && <span className="ml-auto">{progressDeleted(progress)}</span>}
          </div>
          <div className="h-2 overflow-hidden rounded bg-red-200 dark:bg-red-950">
            <div className="h-full bg-red-600" style={{ width: `${percent}%` }} />
          </div>
          {progress && <div className="text-xs">{progressFiles(progress)}</div>}
        </div>
      )}
      <div className="rounded-lg border border-border-subtle bg-surface">
        {list.loading ? (
          <PageSpinner />
        ) : (
          <>
            <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-2 text-xs uppercase text-ink-tertiary">
              <TickBox
                state={allTick}
                label="Select all"
                onToggle={() => setSelection((s) => toggleAll(shownPaths, s))}
              />
              <span className="flex-1">Name</span>
              <span className="w-16 text-right">Rev</span>
              <span className="w-20 text-right">Size</span>
            </div>
            {rows.length === 0 ? (
              <p className="p-6 text-center text-sm text-ink-tertiary">
                {files.length === 0 ? "No files in this repository" : "No files match the filter"}
              </p>
            ) : (
              <TreeRows
                rows={rows}
                counts={counts}
                selection={selection}
                expanded={expanded}
                onToggleExpanded={toggleExpanded}
                onSelection={setSelection}
              />
            )}
          </>
        )}
      </div>
      <p className="text-sm text-ink-secondary">{footerText(shown.length, files.length, filter)}</p>
      <ConfirmDialog
        isOpen={confirmOpen}
        onConfirm={() => void obliterate()}
        onCancel={() => setConfirmOpen(false)}
        title="Obliterate Files"
        message={confirmMessage(selection.size)}
        confirmText={obliterating ? "Obliterating..." : "Obliterate"}
        destructive
        busy={obliterating}
      />
    </div>
  );
}

function TreeRows({
  rows,
  counts,
  selection,
  expanded,
  onToggleExpanded,
  onSelection,
}: {
  rows: TreeRow[];
  counts: ReadonlyMap<string, number>;
  selection: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  onToggleExpanded(path: string): void;
  onSelection(update: (s: Set<string>) => Set<string>): void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: 12,
    initialRect: { width: 0, height: 640 },
  });
  const items = virtualizer.getVirtualItems();
  // Rows keyed by their slot on screen: a scrolled row is the same element
  // with new contents, not one removed and one made.
  const slots = Math.max(256, items.length);
  return (
    <div
      ref={scroller}
      data-testid="file-tree"
      className="overflow-y-auto"
      style={{ maxHeight: "calc(100vh - 20rem)" }}
    >
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {items.map((item) => {
          const { node, depth } = rows[item.index];
          return (
            <div
              key={item.index % slots}
              className="absolute left-0 right-0"
              style={{ top: item.start, height: rowHeight }}
            >
              {node.isFolder ? (
                <FolderRow
                  node={node}
                  depth={depth}
                  state={folderTick(node, counts)}
                  open={expanded.has(node.fullPath)}
                  onOpen={() => onToggleExpanded(node.fullPath)}
                  onTick={(state) => onSelection((s) => toggleFolder(node, state, s))}
                />
              ) : (
                <FileRow
                  node={node}
                  depth={depth}
                  selected={selection.has(node.fullPath)}
                  onTick={() => onSelection((s) => toggleFile(node.fullPath, s))}
                />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function FolderRow({
  node,
  depth,
  state,
  open,
  onOpen,
  onTick,
}: {
  node: FileNode;
  depth: number;
  state: "none" | "some" | "all";
  open: boolean;
  onOpen(): void;
  onTick(state: "none" | "some" | "all"): void;
}) {
  const Arrow = open ? ChevronDown : ChevronRight;
  const Icon = open ? FolderOpen : Folder;
  return (
    <div
      data-folder={node.fullPath}
      className="flex h-full cursor-pointer items-center gap-2 px-3 text-sm hover:bg-subtle"
      onClick={onOpen}
    >
      <TickBox state={state} label={`Select ${node.fullPath}`} onToggle={() => onTick(state)} />
      <span style={{ width: depth * 20 }} className="shrink-0" />
      <Arrow aria-hidden className="h-4 w-4 shrink-0 text-ink-tertiary" />
      <Icon aria-hidden className="h-4 w-4 shrink-0 text-yellow-500" />
      <span className="flex-1 truncate">{node.name}</span>
      <span className="text-xs text-ink-tertiary">{node.fileCount}</span>
    </div>
  );
}

function FileRow({
  node,
  depth,
  selected,
  onTick,
}: {
  node: FileNode;
  depth: number;
  selected: boolean;
  onTick(): void;
}) {
  const info = node.fileInfo!;
  return (
    <div
      data-file={node.fullPath}
      data-selected={selected || undefined}
      className={`flex h-full items-center gap-2 px-3 text-sm ${selected ? "bg-red-50 dark:bg-red-900/20" : ""}`}
    >
      <TickBox state={selected ? "all" : "none"} label={`Select ${node.fullPath}`} onToggle={onTick} />
      <span style={{ width: depth * 20 + 20 }} className="shrink-0" />
      <File aria-hidden className={`h-4 w-4 shrink-0 ${info.is_deleted ? "text-red-500" : "text-ink-tertiary"}`} />
      <span className="flex-1 truncate">
        {node.name}
        {info.is_deleted && (
          <span className="ml-2 rounded-full bg-red-100 px-2 py-0.5 text-xs text-red-700 dark:bg-red-900/50 dark:text-red-300">
            deleted
          </span>
        )}
      </span>
      <span className="w-16 text-right text-ink-secondary">#{info.current_revision ?? 0}</span>
      <span className="w-20 text-right text-ink-secondary">{formatBytes(info.file_size)}</span>
    </div>
  );
}
