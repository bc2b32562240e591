// The "History" sub-view: the repository's recent commits, with restores,
// the line diff of a file at a revision and the commit's discussion.
import { ChevronDown, ChevronRight, Download, File, FileDiff, History, MessageSquare, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { HistoryEntry, HistoryFile } from "../../commands/records";
import { FileTimelineDialog } from "../../components/FileTimelineDialog";
import { formatDateTime, formatSize } from "../../lib/format";
import { CommitCommentsDialog } from "./CommitCommentsDialog";
import { fileCountS, shortHash } from "./history";
import { toggled } from "../../lib/toggled";

export function RepositoryHistoryView({
  entries,
  isLoading,
  error,
  onGetRevision,
  onGetCommitFiles,
  onGetSnapshot,
  isDownloading,
  repoId,
}: {
  entries: HistoryEntry[];
  isLoading: boolean;
  error: string;
  onGetRevision?(path: string, revision: number): void;
  onGetCommitFiles?(hash: string, files: HistoryFile[]): void;
  onGetSnapshot?(hash: string): void;
  isDownloading: boolean;
  repoId: number | null;
}) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [discuss, setDiscuss] = useState<{ hash: string; message: string } | null>(null);
  const [timeline, setTimeline] = useState<{ path: string; revision: number } | null>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuFor) return;
    const outside = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) setMenuFor(null);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [menuFor]);

  const toggle = (hash: string) => setExpanded((old) => toggled(old, hash));

  return (
    <div className="h-full space-y-2 overflow-y-auto p-3">
      {error && (
        <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-danger">
          {error}
        </div>
      )}
      {!isLoading && !error && entries.length === 0 && (
        <div className="flex flex-col items-center gap-2 py-16 text-sm text-ink-secondary">
          <History aria-hidden className="h-8 w-8" />
          <p className="font-semibold">No history yet</p>
          <p>Commit history will appear here after your first checkin.</p>
        </div>
      )}
      {entries.map((e) => {
        const open = expanded.has(e.commit_hash);
        const kept = e.files.filter((f) => !f.is_delete);
        const stop = (ev: { stopPropagation(): void }) => ev.stopPropagation();
        return (
          <div
            key={e.commit_hash}
            data-commit={e.commit_hash}
            className="rounded-md border border-border-subtle bg-surface"
          >
            <div
              className="flex cursor-pointer items-center gap-2 px-3 py-2 hover:bg-subtle"
              onClick={() => toggle(e.commit_hash)}
            >
              {open ? (
                <ChevronDown aria-hidden className="h-4 w-4" />
              ) : (
                <ChevronRight aria-hidden className="h-4 w-4" />
              )}
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium">{e.message || "(no message)"}</div>
                <div className="flex gap-2 text-xs text-ink-tertiary">
                  <span>{e.author}</span>
                  <span>{formatDateTime(e.created_at)}</span>
                  <span>{fileCountS(e.files.length)}</span>
                  <span className="font-mono">{shortHash(e.commit_hash)}</span>
                </div>
              </div>
              {repoId !== null && (
                <button
                  type="button"
                  title="Comments & reviews"
                  onClick={(ev) => {
                    stop(ev);
                    setDiscuss({ hash: e.commit_hash, message: e.message });
                  }}
                  className="flex items-center gap-1 rounded-md border border-border px-2 py-1 text-xs hover:bg-base"
                >
                  <MessageSquare aria-hidden className="h-3 w-3" /> Discuss
                </button>
              )}
              {(onGetCommitFiles || onGetSnapshot) && (
                <div className="relative" ref={menuFor === e.commit_hash ? menu : undefined} onClick={stop}>
                  <button
                    type="button"
                    title="Get commit files"
                    disabled={isDownloading}
                    onClick={() => setMenuFor((m) => (m === e.commit_hash ? null : e.commit_hash))}
                    className="flex items-center gap-1 rounded-md border border-border px-2 py-1 text-xs hover:bg-base disabled:opacity-50"
                  >
                    <Download aria-hidden className="h-3 w-3" /> Get <ChevronDown aria-hidden className="h-3 w-3" />
                  </button>
                  {menuFor === e.commit_hash && (
                    <div
                      role="menu"
                      className="shadow-card absolute right-0 top-full z-30 mt-1 w-64 rounded-md border border-border-subtle bg-surface py-1"
                    >
                      {onGetSnapshot && (
                        <button
                          type="button"
                          role="menuitem"
                          onClick={() => {
                            setMenuFor(null);
                            onGetSnapshot(e.commit_hash);
                          }}
                          className="block w-full px-3 py-1.5 text-left text-sm hover:bg-subtle"
                        >
                          Full project at this commit
                          <span className="block text-xs text-ink-tertiary">All files as of this point</span>
                        </button>
                      )}
                      {onGetCommitFiles && kept.length > 0 && (
                        <button
                          type="button"
                          role="menuitem"
                          onClick={() => {
                            setMenuFor(null);
                            onGetCommitFiles(e.commit_hash, kept);
                          }}
                          className="block w-full px-3 py-1.5 text-left text-sm hover:bg-subtle"
                        >
                          Commit files only
                          <span className="block text-xs text-ink-tertiary">
                            {fileCountS(kept.length)} from this commit
                          </span>
                        </button>
                      )}
                    </div>
                  )}
                </div>
              )}
            </div>
            {open &&
              e.files.map((f) => (
                <div
                  key={f.path}
                  data-file={f.path}
                  className="flex items-center gap-3 border-t border-border-subtle px-3 py-1.5 text-sm"
                >
                  {f.is_delete ? (
                    <Trash2 aria-hidden className="h-4 w-4 text-danger" />
                  ) : (
                    <File aria-hidden className="h-4 w-4 text-ink-tertiary" />
                  )}
                  <span className={`min-w-0 flex-1 truncate font-mono text-xs ${f.is_delete ? "line-through" : ""}`}>
                    {f.path}
                  </span>
                  {f.is_delete ? (
                    <span className="text-xs text-danger">deleted</span>
                  ) : (
                    <span className="text-xs text-ink-tertiary">{formatSize(f.file_size)}</span>
                  )}
                  <span className="font-mono text-xs">r{f.revision_number}</span>
                  {!f.is_delete && repoId !== null && (
                    <button
                      type="button"
                      title={`Diff r${f.revision_number} of ${f.path}`}
                      onClick={() => setTimeline({ path: f.path, revision: f.revision_number })}
                      className="flex items-center gap-1 rounded-md border border-border px-2 py-0.5 text-xs hover:bg-base"
                    >
                      <FileDiff aria-hidden className="h-3 w-3" /> Diff
                    </button>
                  )}
                  {!f.is_delete && onGetRevision && (
                    <button
                      type="button"
                      title={`Restore r${f.revision_number} of ${f.path}`}
                      disabled={isDownloading}
                      onClick={() => onGetRevision(f.path, f.revision_number)}
                      className="flex items-center gap-1 rounded-md border border-border px-2 py-0.5 text-xs hover:bg-base disabled:opacity-50"
                    >
                      <Download aria-hidden className="h-3 w-3" /> Get
                    </button>
                  )}
                </div>
              ))}
          </div>
        );
      })}
      {discuss && repoId !== null && (
        <CommitCommentsDialog
          repoId={repoId}
          commitHash={discuss.hash}
          commitMessage={discuss.message}
          onClose={() => setDiscuss(null)}
        />
      )}
      {timeline && repoId !== null && (
        <FileTimelineDialog
          repoId={repoId}
          path={timeline.path}
          initialRevision={timeline.revision}
          onClose={() => setTimeline(null)}
        />
      )}
    </div>
  );
}
