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
  entryOfRun,
  pairAt,
  pairRowCount,
  pairRuns,
  type CompactDiff,
  type DiffEntry,
  type DiffRow,
  type DiffRun,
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
const overscanRows = 20;

const sign = { add: "+", del: "\u2212", ctx: "" } as const;
const ground = { add: "bg-green-500/15", del: "bg-red-500/15", ctx: "" } as const;

// One line's markup, made when the row is first drawn and kept.
type Marked = (entry: DiffEntry) => string;

function Code({ html }: { html: string }) {
  // Only the highlighter's checked spans around escaped text (see
  // highlightLine); an empty line keeps its height.
  return html === "" ? (
    <span>{"\u00a0"}</span>
  ) : (
    <span className="whitespace-pre" dangerouslySetInnerHTML={{ __html: html }} />
  );
}

// Rows are memoised: a scroll redraws the dialog, and a row still in view
// stays as it is.
const UnifiedRow = memo(function UnifiedRow({ entry, marked }: { entry: DiffEntry; marked: Marked }) {
  return (
    <div
      data-kind={entry.type}
      className={`grid grid-cols-[3.5rem_3.5rem_1.5rem_1fr] ${ground[entry.type]}`}
      style={{ height: diffRowHeight }}
    >
      <span className="pr-2 text-right text-[#5c6370]">{entry.oldNo ?? ""}</span>
      <span className="pr-2 text-right text-[#5c6370]">{entry.newNo ?? ""}</span>
      <span>{sign[entry.type]}</span>
      <Code html={marked(entry)} />
    </div>
  );
});

const SplitRow = memo(function SplitRow({ row, marked }: { row: DiffRow; marked: Marked }) {
  return (
    <div data-kind="pair" className="grid grid-cols-[3.5rem_1fr_3.5rem_1fr]" style={{ height: diffRowHeight }}>
      <span className="pr-2 text-right text-[#5c6370]">{row.left?.oldNo ?? ""}</span>
      <span className={`overflow-hidden ${row.left?.type === "del" ? ground.del : ""}`}>
        {row.left ? <Code html={marked(row.left)} /> : null}
      </span>
      <span className="pr-2 text-right text-[#5c6370]">{row.right?.newNo ?? ""}</span>
      <span className={`overflow-hidden ${row.right?.type === "add" ? ground.add : ""}`}>
        {row.right ? <Code html={marked(row.right)} /> : null}
      </span>
    </div>
  );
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
  // Entries and their markup are made for the rows drawn, once per entry and
  // diff: a diff of millions of lines is runs over the two texts until shown.
  const shownEntries = useMemo(() => {
    const made = new Map<number, DiffEntry>();
    return (d: CompactDiff, run: DiffRun, offset: number): DiffEntry => {
      const k = run.start + offset;
      let entry = made.get(k);
      if (entry === undefined) {
        entry = entryOfRun(d, run, offset);
        made.set(k, entry);
      }
      return entry;
    };
    // A new diff starts a new store.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [diff]);
  const marked = useMemo<Marked>(() => {
    const made = new WeakMap<DiffEntry, string>();
    return (entry) => {
      let html = made.get(entry);
      if (html === undefined) {
        html = highlightLine(entry.line, language);
        made.set(entry, html);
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

  // The diff area: its size, its offset, and the ruler's box.
  const area = useRef<HTMLDivElement>(null);
  const [viewHeight, setViewHeight] = useState(600);
  const [scrollTop, setScrollTop] = useState(0);
  const [box, setBox] = useState({ top: 0, height: 1 });
  const measure = useCallback((el: HTMLElement) => {
    const scrollHeight = Math.max(1, el.scrollHeight);
    setBox({ top: el.scrollTop / scrollHeight, height: el.clientHeight / scrollHeight });
  }, []);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0) setViewHeight(el.clientHeight);
      measure(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [status, measure]);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.scrollTop = 0;
    setScrollTop(0);
    measure(el);
  }, [diff, mode, measure]);
  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    setScrollTop(e.currentTarget.scrollTop);
    measure(e.currentTarget);
  };
  const jump = (clientY: number, strip: HTMLElement) => {
    const el = area.current;
    if (!el) return;
    const rect = strip.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (clientY - rect.top) / Math.max(1, rect.height)));
    el.scrollTo({ top: fraction * (el.scrollHeight - el.clientHeight), behavior: "smooth" });
  };
  const view = rowWindow(rowCount, diffRowHeight, overscanRows, viewHeight, scrollTop);

  const rows = [];
  for (let k = view.first; k < view.last; k++) {
    rows.push(
      pairs ? (
        <SplitRow key={k} row={pairAt(diff!, pairs, k, shownEntries)} marked={marked} />
      ) : (
        <UnifiedRow key={k} entry={entryAt(diff!, k, shownEntries)} marked={marked} />
      ),
    );
  }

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
                    <span className="text-green-600 dark:text-green-400">+{counts.added}</span>{" "}
                    <span className="text-red-600 dark:text-red-400">−{counts.deleted}</span>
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
                  <>
                    <div
                      ref={area}
                      data-testid="diff-area"
                      onScroll={onScroll}
                      className="hljs-block relative min-w-0 flex-1 overflow-auto text-xs leading-5"
                    >
                      <div style={{ height: view.box, position: "relative" }}>
                        <div style={{ position: "absolute", top: view.offset, left: 0, right: 0 }}>{rows}</div>
                      </div>
                    </div>
                    {blocks.length > 0 && (
                      <div
                        data-testid="change-ruler"
                        title="Changes - click to jump"
                        onClick={(e) => jump(e.clientY, e.currentTarget)}
                        className="relative w-3 shrink-0 cursor-pointer bg-subtle"
                      >
                        {blocks.map((b) => {
                          const m = blockMarker(b, rowCount);
                          const colour =
                            b.type === "add" ? "bg-green-500" : b.type === "del" ? "bg-red-500" : "bg-warning";
                          return (
                            <div
                              key={b.start}
                              data-block={b.type}
                              className={`absolute inset-x-0 ${colour}`}
                              style={{ top: `${m.top}%`, height: `${m.height}%` }}
                            />
                          );
                        })}
                        <div
                          data-testid="ruler-box"
                          className="pointer-events-none absolute inset-x-0 border border-white/40 bg-white/10"
                          style={{ top: `${box.top * 100}%`, height: `${box.height * 100}%` }}
                        />
                      </div>
                    )}
                  </>
                )}
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
