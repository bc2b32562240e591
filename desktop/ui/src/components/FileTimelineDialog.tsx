// The history of one file and the line diff between two of its revisions,
// worked out here from the revisions' texts.
import { Columns2, GitCommitVertical, Rows3, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from "react";
import { call, failureText } from "../commands";
import type { HistoryEntry, RevisionContent } from "../commands/records";
import { formatDateTime } from "../lib/format";
import { highlightLine, languageForPath, type DiffLanguage } from "../lib/highlight";
import {
  blockMarker,
  compactChangeBlocks,
  compactLineDiff,
  entryAt,
  pairAt,
  pairRowCount,
  pairRuns,
  type ChangeBlock,
  type CompactDiff,
  type DiffEntry,
  type DiffRow,
  type PairRun,
} from "../lib/lineDiff";
import { rowWindow } from "./fixedRows";
import { Spinner } from "./Spinner";
import { isUnrealAsset, UnrealAssetDiff } from "./UnrealAssetDiff";

export interface TimelineEntry {
  revision: number;
  message: string;
  author: string;
  created_at: string;
  commit: string;
}

export type DiffStatus = "idle" | "loading" | "toolarge" | "binary" | "ready";
type Mode = "unified" | "split";

export const outsideWindowMessage = "(outside loaded history window)";

// The file's revisions, newest first, with the one asked for even when the
// loaded history does not reach it.
export function timelineOf(entries: readonly HistoryEntry[], path: string, initial: number | null): TimelineEntry[] {
  const list: TimelineEntry[] = [];
  for (const e of entries) {
    const f = e.files.find((x) => x.path === path);
    if (f)
      list.push({
        revision: f.revision_number,
        message: e.message,
        author: e.author,
        created_at: e.created_at,
        commit: e.commit_hash,
      });
  }
  if (initial !== null && initial >= 1 && !list.some((t) => t.revision === initial))
    list.push({ revision: initial, message: outsideWindowMessage, author: "", created_at: "", commit: "" });
  return list.sort((x, y) => y.revision - x.revision);
}

// Rows are a fixed height, so the list can stand for millions of them.
export const diffRowHeight = 20;
// Few rows beyond the view: in a long diff a scroll step passes more rows
// than the view holds, so every row drawn is new each frame, those unseen too.
const overscanRows = 6;

// Flex rows of fixed columns: far cheaper to lay out than a grid per row,
// with the same widths (a line wider than the view widens its row). The
// numbers' grey reads on the code's ground and on the green and red rows.
const lineNumber = "w-14 shrink-0 pr-2 text-right text-[#a3aab6]";
const sign = { add: "+", del: "\u2212", ctx: "" } as const;
const ground = { add: "bg-green-500/15", del: "bg-red-500/15", ctx: "" } as const;
const rowClass = { add: "flex bg-green-500/15", del: "flex bg-red-500/15", ctx: "flex" } as const;
const splitCell = "min-w-0 flex-1 basis-0 overflow-hidden";

// One line's markup, made when the row is first drawn and kept.
type Marked = (entry: DiffEntry) => string;

// The rows are plain elements kept from frame to frame and refilled in
// place, not React's: in a long diff a scroll step replaces every row in
// view, and making and diffing them as components cost most of a frame.
// One row's elements, as the tests and styles know them: the row (its kind
// in `data-kind`) holding the old number, the new number, the sign and the
// code for a unified row, or the old number, the left code, the new number
// and the right code side by side.
interface RowSlot {
  el: HTMLDivElement;
  cells: HTMLSpanElement[];
  // The row it shows, -1 for none yet.
  row: number;
}

function span(className: string): HTMLSpanElement {
  const el = document.createElement("span");
  el.className = className;
  return el;
}

function makeSlot(split: boolean): RowSlot {
  const el = document.createElement("div");
  el.style.height = `${diffRowHeight}px`;
  const cells = split
    ? [span(lineNumber), span(splitCell), span(lineNumber), span(splitCell)]
    : [span(lineNumber), span(lineNumber), span("w-6 shrink-0"), span("")];
  el.append(...cells);
  return { el, cells, row: -1 };
}

// Writes only what changed, into the text node already there: a fast scroll
// rewrites every row each frame.
function setText(el: HTMLElement, text: string) {
  const node = el.firstChild;
  if (node instanceof Text && node === el.lastChild && text !== "") {
    if (node.data !== text) node.data = text;
  } else if (el.textContent !== text) el.textContent = text;
}

function setClass(el: HTMLElement, className: string) {
  if (el.className !== className) el.className = className;
}

// A line's cell: only the highlighter's checked spans around escaped text
// (see highlightLine); an empty line keeps its height.
function fillCode(code: HTMLElement, html: string) {
  if (html === "") {
    setClass(code, "");
    setText(code, "\u00a0");
  } else {
    setClass(code, "whitespace-pre");
    code.innerHTML = html;
  }
}

function fillUnified(slot: RowSlot, entry: DiffEntry, marked: Marked) {
  const [oldNo, newNo, mark, code] = slot.cells;
  if (slot.el.dataset.kind !== entry.type) slot.el.dataset.kind = entry.type;
  setClass(slot.el, rowClass[entry.type]);
  setText(oldNo, String(entry.oldNo ?? ""));
  setText(newNo, String(entry.newNo ?? ""));
  setText(mark, sign[entry.type]);
  fillCode(code, marked(entry));
}

function fillSide(cell: HTMLElement, entry: DiffEntry | null, changed: boolean, marked: Marked) {
  setClass(cell, changed ? `${splitCell} ${ground[entry!.type]}` : splitCell);
  if (!entry) {
    cell.replaceChildren();
    return;
  }
  const code = (cell.firstElementChild as HTMLElement | null) ?? cell.appendChild(span(""));
  fillCode(code, marked(entry));
}

function fillSplit(slot: RowSlot, row: DiffRow, marked: Marked) {
  const [oldNo, left, newNo, right] = slot.cells;
  slot.el.dataset.kind = "pair";
  slot.el.className = "flex";
  setText(oldNo, String(row.left?.oldNo ?? ""));
  fillSide(left, row.left, row.left?.type === "del", marked);
  setText(newNo, String(row.right?.newNo ?? ""));
  fillSide(right, row.right, row.right?.type === "add", marked);
}

// The rows in view and the change ruler: a scroll redraws the rows and the
// ruler's box, not the dialog.
function DiffRows({
  diff,
  pairs,
  rowCount,
  blocks,
  marked,
}: {
  diff: CompactDiff;
  pairs: PairRun[] | null;
  rowCount: number;
  blocks: ChangeBlock[];
  marked: Marked;
}) {
  // The diff area: its size, and the ruler's box.
  const area = useRef<HTMLDivElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  const [viewHeight, setViewHeight] = useState(600);
  const [box, setBox] = useState({ top: 0, height: 1 });
  const measure = useCallback((el: HTMLElement) => {
    const scrollHeight = Math.max(1, el.scrollHeight);
    setBox({ top: el.scrollTop / scrollHeight, height: el.clientHeight / scrollHeight });
  }, []);
  // Row elements by place in the window (row k in slot k % slots), so a row
  // still in view after a scroll is left as it is.
  const pool = useRef<RowSlot[]>([]);
  const slots = Math.ceil(viewHeight / diffRowHeight) + 2 * overscanRows + 2;
  // Draws the rows for the area's offset, straight from the scroll event, so
  // they are there in the frame that shows the new offset.
  const draw = useCallback(() => {
    const el = area.current;
    const holder = rowsBox.current;
    if (!el || !holder) return;
    const view = rowWindow(rowCount, diffRowHeight, overscanRows, viewHeight, el.scrollTop);
    holder.style.top = `${view.offset}px`;
    const split = pairs !== null;
    let previous: HTMLElement | null = null;
    for (let k = view.first; k < view.last; k++) {
      const place = k % slots;
      const slot = (pool.current[place] ??= makeSlot(split));
      if (slot.row !== k) {
        if (split) fillSplit(slot, pairAt(diff, pairs, k), marked);
        else fillUnified(slot, entryAt(diff, k), marked);
        slot.row = k;
      }
      // In row order: a small scroll moves the one element that wrapped round.
      const at: Element | null = previous ? previous.nextElementSibling : holder.firstElementChild;
      if (at !== slot.el) holder.insertBefore(slot.el, at);
      previous = slot.el;
    }
    // Rows past the window (a shorter view, the end of the diff) go.
    while (previous ? previous.nextElementSibling : holder.firstElementChild)
      (previous ? previous.nextElementSibling : holder.firstElementChild)!.remove();
  }, [diff, pairs, rowCount, marked, viewHeight, slots]);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0) setViewHeight(el.clientHeight);
      measure(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);
  // A new diff, mode or size: the rows are made anew; a new diff or mode
  // starts at the top.
  const shown = useRef<{ diff: CompactDiff; pairs: PairRun[] | null } | null>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    pool.current = [];
    rowsBox.current?.replaceChildren();
    if (shown.current?.diff !== diff || shown.current?.pairs !== pairs) {
      shown.current = { diff, pairs };
      el.scrollTop = 0;
      measure(el);
    }
    draw();
  }, [diff, pairs, draw, measure]);
  // Measured before the rows change: read after, the sizes would force a
  // layout of the new rows in the middle of the event.
  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    measure(e.currentTarget);
    draw();
  };
  const jump = (clientY: number, strip: HTMLElement) => {
    const el = area.current;
    if (!el) return;
    const rect = strip.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (clientY - rect.top) / Math.max(1, rect.height)));
    el.scrollTo({ top: fraction * (el.scrollHeight - el.clientHeight), behavior: "smooth" });
  };
  const height = rowWindow(rowCount, diffRowHeight, overscanRows, viewHeight, 0).box;
  return (
    <>
      <div
        ref={area}
        data-testid="diff-area"
        onScroll={onScroll}
        className="hljs-block relative min-w-0 flex-1 overflow-auto text-xs leading-5 [contain:strict]"
      >
        <div style={{ height, position: "relative" }}>
          <div ref={rowsBox} style={{ position: "absolute", top: 0, left: 0, right: 0 }} />
        </div>
      </div>
      {blocks.length > 0 && (
        <div
          data-testid="change-ruler"
          title="Changes - click to jump"
          onClick={(e) => jump(e.clientY, e.currentTarget)}
          className="relative w-3 shrink-0 cursor-pointer bg-subtle"
        >
          <RulerMarkers blocks={blocks} rowCount={rowCount} />
          <div
            data-testid="ruler-box"
            className="pointer-events-none absolute inset-x-0 border border-white/40 bg-white/10"
            style={{ top: `${box.top * 100}%`, height: `${box.height * 100}%` }}
          />
        </div>
      )}
    </>
  );
}

// The change markers, drawn again only when the diff or the mode changes.
const RulerMarkers = memo(function RulerMarkers({ blocks, rowCount }: { blocks: ChangeBlock[]; rowCount: number }) {
  return blocks.map((b) => {
    const m = blockMarker(b, rowCount);
    const colour = b.type === "add" ? "bg-green-500" : b.type === "del" ? "bg-red-500" : "bg-warning";
    return (
      <div
        key={b.start}
        data-block={b.type}
        className={`absolute inset-x-0 ${colour}`}
        style={{ top: `${m.top}%`, height: `${m.height}%` }}
      />
    );
  });
});

export function FileTimelineDialog({
  repoId,
  path,
  initialRevision = null,
  onClose,
}: {
  repoId: number;
  path: string;
  initialRevision?: number | null;
  onClose(): void;
}) {
  const [timeline, setTimeline] = useState<TimelineEntry[]>([]);
  const [historyLoading, setHistoryLoading] = useState(true);
  const [base, setBase] = useState(0);
  const [target, setTarget] = useState(0);
  const [diff, setDiff] = useState<CompactDiff | null>(null);
  const [status, setStatus] = useState<DiffStatus>("idle");
  const [mode, setMode] = useState<Mode>("unified");
  const [error, setError] = useState("");
  const cache = useRef(new Map<number, RevisionContent>());
  const request = useRef(0);

  const runDiff = useCallback(
    async (from: number, to: number) => {
      const mine = ++request.current;
      setStatus("loading");
      setDiff(null);
      setError("");
      const content = async (revision: number): Promise<RevisionContent | null> => {
        if (revision < 1) return null;
        const kept = cache.current.get(revision);
        if (kept) return kept;
        const fetched = await call("get_revision_content", { path, revision });
        cache.current.set(revision, fetched);
        return fetched;
      };
      try {
        const after = await content(to);
        const before = await content(from);
        if (mine !== request.current) return;
        if (after?.too_large || before?.too_large) return setStatus("toolarge");
        if (after?.is_binary || before?.is_binary) return setStatus("binary");
        const entries = compactLineDiff(before?.text ?? "", after?.text ?? "");
        if (entries === null) return setStatus("toolarge");
        setDiff(entries);
        setStatus("ready");
      } catch (e) {
        if (mine !== request.current) return;
        setError(failureText(e));
        setStatus("idle");
      }
    },
    [path],
  );

  const select = useCallback(
    (revision: number) => {
      setTarget(revision);
      setBase(revision - 1);
      void runDiff(revision - 1, revision);
    },
    [runDiff],
  );

  useEffect(() => {
    let live = true;
    setHistoryLoading(true);
    cache.current = new Map();
    call("get_file_history", { path })
      .then((entries) => {
        if (!live) return;
        const list = timelineOf(entries, path, initialRevision);
        setTimeline(list);
        const chosen = list.find((t) => t.revision === initialRevision) ?? list[0];
        if (chosen) select(chosen.revision);
      })
      .catch((e) => live && setError(failureText(e)))
      .finally(() => live && setHistoryLoading(false));
    return () => {
      live = false;
    };
    // The initial revision counts only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, path, select]);

  const language = useMemo<DiffLanguage | null>(() => languageForPath(path), [path]);
  // Entries and their markup are made for the rows drawn: a diff of
  // millions of lines is runs over the two texts until shown.
  const marked = useMemo<Marked>(() => {
    // By the line's text: a line is highlighted on its own, so every copy of
    // it (blank lines, braces, repeated code) shares one markup.
    const made = new Map<string, string>();
    return (entry) => {
      let html = made.get(entry.line);
      if (html === undefined) {
        html = highlightLine(entry.line, language);
        made.set(entry.line, html);
      }
      return html;
    };
    // A new diff starts a new store even when the path is the same.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [diff, language]);
  const pairs = useMemo(() => (diff && mode === "split" ? pairRuns(diff) : null), [diff, mode]);
  const blocks = useMemo(() => (diff ? compactChangeBlocks(diff, pairs) : []), [diff, pairs]);
  const counts = diff ? { added: diff.added, deleted: diff.deleted } : { added: 0, deleted: 0 };
  const rowCount = pairs ? pairRowCount(pairs) : (diff?.length ?? 0);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Timeline & diff"
        onClick={(e) => e.stopPropagation()}
        className="flex h-[95vh] w-[98vw] flex-col overflow-hidden rounded-lg border border-border-subtle bg-surface"
      >
        <div className="flex items-center gap-3 border-b border-border-subtle px-4 py-2">
          <GitCommitVertical aria-hidden className="h-5 w-5 text-accent" />
          <div className="min-w-0 flex-1">
            <div className="truncate font-semibold" title={path}>
              {path}
            </div>
            <div className="text-xs text-ink-tertiary">Timeline & diff</div>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-5 w-5" />
          </button>
        </div>
        {historyLoading ? (
          <div className="flex flex-1 items-center justify-center">
            <Spinner className="h-8 w-8 text-accent" />
          </div>
        ) : error && timeline.length === 0 ? (
          <div className="flex flex-1 items-center justify-center text-sm text-danger">{error}</div>
        ) : (
          <div className="flex min-h-0 flex-1">
            <div data-testid="revisions" className="w-72 shrink-0 overflow-y-auto border-r border-border-subtle">
              {timeline.length === 0 && <p className="p-3 text-sm text-ink-secondary">No history for this file.</p>}
              {timeline.map((t) => (
                <button
                  key={t.revision}
                  type="button"
                  data-revision={t.revision}
                  aria-current={t.revision === target || undefined}
                  onClick={() => select(t.revision)}
                  className={`block w-full border-l-2 px-3 py-2 text-left text-sm hover:bg-subtle ${
                    t.revision === target ? "border-accent bg-accent/10" : "border-transparent"
                  }`}
                >
                  <div className="flex justify-between gap-2">
                    <span className="font-mono font-semibold">r{t.revision}</span>
                    <span className="text-xs text-ink-tertiary">{formatDateTime(t.created_at)}</span>
                  </div>
                  <div className="text-xs text-ink-secondary">{t.author}</div>
                  {t.message && (
                    <div className="truncate text-xs text-ink-tertiary" title={t.message}>
                      {t.message}
                    </div>
                  )}
                </button>
              ))}
            </div>
            <div className="flex min-w-0 flex-1 flex-col">
              <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-1.5 text-sm">
                <label className="flex items-center gap-1">
                  Base
                  <select
                    aria-label="Base"
                    value={base}
                    onChange={(e) => {
                      const b = Number(e.target.value);
                      setBase(b);
                      void runDiff(b, target);
                    }}
                    className="rounded border border-border px-2 py-0.5 pr-8"
                  >
                    <option value={0}>(initial)</option>
                    {timeline.map((t) => (
                      <option key={t.revision} value={t.revision}>
                        r{t.revision}
                      </option>
                    ))}
                  </select>
                </label>
                <span>→</span>
                <select
                  aria-label="Target"
                  value={target}
                  onChange={(e) => {
                    const t = Number(e.target.value);
                    setTarget(t);
                    void runDiff(base, t);
                  }}
                  className="rounded border border-border px-2 py-0.5 pr-8"
                >
                  {timeline.map((t) => (
                    <option key={t.revision} value={t.revision}>
                      r{t.revision}
                    </option>
                  ))}
                </select>
                {status === "ready" && (
                  <span data-testid="diff-counts" className="font-mono">
                    <span className="text-green-800 dark:text-green-400">+{counts.added}</span>{" "}
                    <span className="text-red-700 dark:text-red-400">−{counts.deleted}</span>
                  </span>
                )}
                <div className="flex-1" />
                {(["unified", "split"] as const).map((m) => (
                  <button
                    key={m}
                    type="button"
                    title={m === "unified" ? "Unified" : "Side by side"}
                    aria-pressed={mode === m}
                    onClick={() => setMode(m)}
                    className={`rounded p-1 ${mode === m ? "bg-accent/20 text-accent" : "hover:bg-subtle"}`}
                  >
                    {m === "unified" ? (
                      <Rows3 aria-hidden className="h-4 w-4" />
                    ) : (
                      <Columns2 aria-hidden className="h-4 w-4" />
                    )}
                  </button>
                ))}
              </div>
              <div className="flex min-h-0 flex-1">
                {status === "loading" && (
                  <div className="flex flex-1 items-center justify-center">
                    <Spinner className="h-6 w-6 text-accent" />
                  </div>
                )}
                {status === "binary" && (
                  <div className="flex flex-col">
                    <p className="p-4 text-sm text-ink-secondary">Binary file - no inline text diff.</p>
                    {isUnrealAsset(path) && <UnrealAssetDiff path={path} base={base} target={target} />}
                  </div>
                )}
                {status === "toolarge" && (
                  <p className="p-4 text-sm text-ink-secondary">File too large for an inline diff.</p>
                )}
                {status === "idle" && error && <p className="p-4 text-sm text-danger">{error}</p>}
                {status === "ready" && rowCount === 0 && (
                  <p className="p-4 text-sm text-ink-secondary">No textual changes.</p>
                )}
                {status === "ready" && rowCount > 0 && (
                  <DiffRows diff={diff!} pairs={pairs} rowCount={rowCount} blocks={blocks} marked={marked} />
                )}
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
