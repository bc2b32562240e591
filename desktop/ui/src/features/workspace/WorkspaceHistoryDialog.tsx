// The history of a file or a folder of the workspace, with "Get" of one
// revision and "Get all" of a commit's files.
import { ChevronDown, ChevronRight, Clock, Download, X } from "lucide-react";
import type { HistoryEntry, HistoryFile } from "../../commands/records";
import { Spinner } from "../../components/Spinner";
import { formatDateTime, formatSize } from "../../lib/format";
import { fileCount, historyTitle, shortHash } from "./history";

export function WorkspaceHistoryDialog({
  path,
  isFolder,
  entries,
  loading,
  expanded,
  busy,
  downloadingRevision,
  onToggle,
  onGetRevision,
  onGetAll,
  onClose,
}: {
  path: string;
  isFolder: boolean;
  entries: HistoryEntry[];
  loading: boolean;
  expanded: ReadonlySet<string>;
  busy: boolean;
  downloadingRevision: boolean;
  onToggle(hash: string): void;
  onGetRevision(path: string, revision: number): void;
  onGetAll(hash: string, files: HistoryFile[]): void;
  onClose(): void;
}) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="History"
        className="flex max-h-[80vh] w-full max-w-3xl flex-col rounded-lg border border-border-subtle bg-surface"
      >
        <div className="flex items-start gap-2 border-b border-border-subtle px-4 py-3">
          <div className="min-w-0 flex-1">
            <h2 className="truncate text-lg font-semibold">{historyTitle(path, isFolder)}</h2>
            {path !== "" && (
              <p className="truncate font-mono text-xs text-ink-tertiary">{isFolder ? `${path}/` : path}</p>
            )}
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-5 w-5" />
          </button>
        </div>
        <div className="min-h-0 flex-1 space-y-2 overflow-y-auto p-4">
          {loading ? (
            <div className="flex justify-center py-8">
              <Spinner className="h-6 w-6 text-accent" />
            </div>
          ) : entries.length === 0 ? (
            <p className="flex flex-col items-center gap-2 py-8 text-sm text-ink-secondary">
              <Clock aria-hidden className="h-8 w-8" />
              No history found.
            </p>
          ) : (
            entries.map((e) => {
              const open = expanded.has(e.commit_hash);
              const n = e.files.length;
              return (
                <div key={e.commit_hash} data-commit={e.commit_hash} className="rounded-md border border-border-subtle">
                  <div
                    className="flex cursor-pointer items-center gap-2 px-3 py-2 hover:bg-subtle"
                    onClick={() => onToggle(e.commit_hash)}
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
                        <span>{fileCount(n)}</span>
                        <span className="font-mono">{shortHash(e.commit_hash)}</span>
                      </div>
                    </div>
                    <button
                      type="button"
                      title={`Get all ${n} ${n === 1 ? "file" : "files"} from this commit`}
                      disabled={busy}
                      onClick={(ev) => {
                        ev.stopPropagation();
                        onGetAll(e.commit_hash, e.files);
                      }}
                      className="flex items-center gap-1 rounded-md border border-border px-2 py-1 text-xs hover:bg-base disabled:opacity-50"
                    >
                      <Download aria-hidden className="h-3 w-3" /> Get all
                    </button>
                  </div>
                  {open &&
                    e.files.map((f) => (
                      <div
                        key={f.path}
                        data-file={f.path}
                        className="flex items-center gap-3 border-t border-border-subtle px-3 py-1.5 text-sm"
                      >
                        <span className="min-w-0 flex-1 truncate font-mono text-xs">{f.path}</span>
                        <span className="text-xs text-ink-tertiary">{formatSize(f.file_size)}</span>
                        <span className="font-mono text-xs">r{f.revision_number}</span>
                        <button
                          type="button"
                          disabled={busy}
                          onClick={(ev) => {
                            ev.stopPropagation();
                            onGetRevision(f.path, f.revision_number);
                          }}
                          className="flex items-center gap-1 rounded-md border border-border px-2 py-0.5 text-xs hover:bg-base disabled:opacity-50"
                        >
                          {downloadingRevision ? (
                            <Spinner className="h-3 w-3" />
                          ) : (
                            <Download aria-hidden className="h-3 w-3" />
                          )}
                          Get
                        </button>
                      </div>
                    ))}
                </div>
              );
            })
          )}
        </div>
      </div>
    </div>
  );
}
