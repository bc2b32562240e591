// The signed-in user's watches in one repository: patterns collected,
// one watch created per pattern, the existing ones listed and removed.
import { Eye, File, Folder, Plus, RefreshCw, Search, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, failureText, type WatchEntry } from "../../commands";
import { Spinner } from "../../components/Spinner";
import { useWatches } from "./api/watches";
import { localDate, localHourMinute } from "../../lib/format";
import { addButtonText, patternIcon, selectionText, suggestions, watchNotifyOptions, withPending } from "./watchRules";

function PatternIcon({ pattern }: { pattern: string }) {
  const icon = patternIcon(pattern);
  if (icon === "folder") return <Folder aria-label="Folder" className="h-3.5 w-3.5 shrink-0 text-warning" />;
  if (icon === "file") return <File aria-label="File" className="h-3.5 w-3.5 shrink-0" />;
  return null;
}

const addedText = (when: string) => {
  const d = new Date(when);
  return `Added ${localDate(d)} ${localHourMinute(d)}`;
};

export function WatchlistView({ repoId, files }: { repoId: number; files: { path: string }[] }) {
  const listed = useWatches(repoId);
  const watches = listed.data ?? [];
  const { loading, setData: setWatches } = listed;
  // A change's failure; a read of the list clears it, as it clears its own.
  const [changeError, setError] = useState("");
  const error = changeError || (loading ? "" : listed.error);
  const [pending, setPending] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const [notifyOn, setNotifyOn] = useState<string[]>(["checkin"]);
  const [adding, setAdding] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const { reload } = listed;
  const load = useCallback(async () => {
    setError("");
    await reload();
  }, [reload]);

  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!field.current?.contains(t) && !list.current?.contains(t)) setOpen(false);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);

  const shown = useMemo(() => suggestions(search, files, pending), [search, files, pending]);

  function add(pattern: string) {
    setPending((p) => withPending(p, pattern));
    setSearch("");
    setOpen(false);
    field.current?.focus();
  }

  async function create() {
    setAdding(true);
    setError("");
    let made = 0;
    let failure = "";
    try {
      // One at a time; each pattern leaves the pending list once its watch
      // exists, so a retry after a failure sends only what is left.
      for (const pattern of pending) {
        await call("add_watch", { repoId, pathPattern: pattern, notifyOn });
        made++;
        if (alive.current) setPending((p) => p.filter((x) => x !== pattern));
      }
      if (alive.current) setNotifyOn(["checkin"]);
    } catch (e) {
      failure = failureText(e);
    }
    if (!alive.current) return;
    // The list shows what exists, also after a partial failure.
    if (made > 0) await load();
    if (!alive.current) return;
    if (failure) setError(failure);
    setAdding(false);
  }

  async function remove(watch: WatchEntry) {
    try {
      await call("remove_watch", { repoId, watchId: watch.id });
      if (alive.current) setWatches((w) => (w ?? []).filter((x) => x.id !== watch.id));
    } catch (e) {
      if (alive.current) setError(failureText(e));
    }
  }

  return (
    <div className="space-y-4 p-4">
      <div className="flex items-start gap-2">
        <Eye aria-hidden className="mt-1 h-5 w-5 text-accent" />
        <div>
          <h2 className="font-display text-lg font-semibold text-ink-primary">Watchlist</h2>
          <p className="text-xs text-ink-secondary">
            Pick assets or folders to watch - or type a glob pattern (e.g. <code>Content/Characters/*</code>,{" "}
            <code>**/*.uasset</code>).
          </p>
        </div>
        <button
          type="button"
          title="Refresh"
          onClick={() => void load()}
          className="ml-auto rounded p-1 text-ink-secondary hover:bg-subtle"
        >
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
      </div>
      {error && (
        <div role="alert" className="rounded-md bg-danger/15 p-2 text-sm text-danger">
          {error}
        </div>
      )}
      <div className="space-y-3 rounded-lg border border-border-subtle bg-surface p-3">
        <div>
          <div className="mb-1 text-xs font-semibold text-ink-secondary">Assets to watch</div>
          <div className="flex flex-wrap gap-1">
            {pending.map((p) => (
              <span
                key={p}
                data-pending={p}
                className="flex items-center gap-1 rounded-full bg-accent/15 px-2 py-0.5 text-xs text-accent"
              >
                <PatternIcon pattern={p} />
                <span className="max-w-[320px] truncate font-mono">{p}</span>
                <button type="button" title="Remove" onClick={() => setPending((list) => list.filter((x) => x !== p))}>
                  <X aria-hidden className="h-3 w-3" />
                </button>
              </span>
            ))}
          </div>
        </div>
        <div className="relative">
          <label className="flex items-center gap-1 rounded-md border border-border-subtle bg-base px-2 py-1">
            <Search aria-hidden className="h-3.5 w-3.5 text-ink-tertiary" />
            <input
              ref={field}
              aria-label="Watch pattern"
              placeholder="Search assets or folders - or type a glob like **/*.uasset"
              value={search}
              onFocus={() => setOpen(true)}
              onChange={(e) => {
                setSearch(e.target.value);
                setOpen(true);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  if (shown.length > 0) add(shown[0].pattern);
                  else if (search.trim()) add(search);
                } else if (e.key === "Escape") setOpen(false);
              }}
              className="flex-1 bg-transparent text-sm text-ink-primary outline-none"
            />
          </label>
          {open && (
            <div
              ref={list}
              role="listbox"
              className="absolute z-10 mt-1 max-h-[18rem] w-full overflow-y-auto rounded-md border border-border bg-surface text-sm shadow-lg"
            >
              {shown.length === 0 ? (
                <p className="p-2 text-xs text-ink-tertiary">
                  {search
                    ? "No matching assets - press Enter to watch this as a glob pattern."
                    : "Start typing to find assets, or type a glob pattern."}
                </p>
              ) : (
                shown.map((s) => (
                  <button
                    key={s.pattern}
                    type="button"
                    role="option"
                    aria-selected={false}
                    onClick={() => add(s.pattern)}
                    className="flex w-full items-center gap-2 px-2 py-1 text-left hover:bg-subtle"
                  >
                    {s.kind === "folder" ? (
                      <>
                        <Folder aria-hidden className="h-3.5 w-3.5 text-warning" />
                        <span className="flex-1 truncate font-mono">{s.path}/**</span>
                        <span className="text-xs text-ink-tertiary">
                          {s.count} file{s.count > 1 ? "s" : ""}
                        </span>
                      </>
                    ) : (
                      <>
                        <File aria-hidden className="h-3.5 w-3.5" />
                        <span className="flex-1 truncate font-mono">{s.path}</span>
                      </>
                    )}
                  </button>
                ))
              )}
            </div>
          )}
        </div>
        <div>
          <div className="mb-1 text-xs font-semibold text-ink-secondary">Notify on</div>
          <div className="flex flex-wrap gap-3 text-xs text-ink-primary">
            {watchNotifyOptions.map((o) => (
              <label key={o.value} className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={notifyOn.includes(o.value)}
                  onChange={(e) =>
                    setNotifyOn((list) => (e.target.checked ? [...list, o.value] : list.filter((v) => v !== o.value)))
                  }
                />
                {o.label}
              </label>
            ))}
          </div>
        </div>
        <div className="flex items-center">
          <span className="text-xs text-ink-secondary">{selectionText(pending.length)}</span>
          <button
            type="button"
            disabled={adding || pending.length === 0 || notifyOn.length === 0}
            onClick={() => void create()}
            className="ml-auto flex items-center gap-1 rounded bg-accent px-3 py-1 text-sm text-inset disabled:opacity-50"
          >
            {adding ? <Spinner className="h-3.5 w-3.5" /> : <Plus aria-hidden className="h-3.5 w-3.5" />}
            {addButtonText(pending.length)}
          </button>
        </div>
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface">
        <div className="flex items-center border-b border-border-subtle px-3 py-2 text-sm">
          <span className="font-semibold text-ink-primary">Your watches</span>
          <span className="ml-auto text-xs text-ink-tertiary">{watches.length} total</span>
        </div>
        {loading ? (
          <div className="flex justify-center p-4">
            <Spinner className="h-5 w-5 text-accent" />
          </div>
        ) : watches.length === 0 ? (
          <p className="p-3 text-xs text-ink-tertiary">
            No watches yet. Pick an asset or folder above to start receiving notifications.
          </p>
        ) : (
          watches.map((w) => (
            <div
              key={w.id}
              data-watch={w.id}
              className="flex items-center gap-2 border-b border-border-subtle px-3 py-2"
            >
              <PatternIcon pattern={w.path_pattern} />
              <span className="font-mono text-sm text-ink-primary">{w.path_pattern}</span>
              {w.notify_on.map((n) => (
                <span key={n} className="rounded bg-subtle px-1 text-[10px] text-ink-secondary">
                  {n}
                </span>
              ))}
              <span className="text-xs text-ink-tertiary">{addedText(w.created_at)}</span>
              <button
                type="button"
                title="Remove watch"
                onClick={() => void remove(w)}
                className="ml-auto rounded p-1 text-danger hover:bg-danger/10"
              >
                <Trash2 aria-hidden className="h-3.5 w-3.5" />
              </button>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
