// Links one file to a task of the repository's board: a new task made on
// the spot, or an existing one found by title.
import { Plus, Search, X } from "lucide-react";
import { useRef, useState } from "react";
import { call, failureText, useCommand } from "../commands";
import type { TaskCardInfo } from "../commands/records";
import { Spinner } from "./Spinner";

export const proposedTaskTitle = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export const matchingTasks = (tasks: readonly TaskCardInfo[], search: string) => {
  const needle = search.toLowerCase();
  return search === "" ? [...tasks] : tasks.filter((t) => t.title.toLowerCase().includes(needle));
};

export function AddToTaskDialog({
  repoId,
  filePath,
  onClose,
  onLinked,
}: {
  repoId: number;
  filePath: string;
  onClose(): void;
  onLinked?(): void;
}) {
  const board = useCommand("get_board", { repoId });
  const [title, setTitle] = useState(() => proposedTaskTitle(filePath));
  const [search, setSearch] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  // The task made by a create whose link failed: a retry links it rather
  // than making a second one, as long as the title is the one it was made with.
  const made = useRef<{ id: number; title: string } | null>(null);

  async function link(taskId: number) {
    await call("add_task_link", { repoId, taskId, filePath });
    onLinked?.();
    onClose();
  }

  async function createAndLink() {
    const trimmed = title.trim();
    if (trimmed === "" || busy) return;
    setBusy(true);
    setError("");
    try {
      let id = made.current?.title === trimmed ? made.current.id : null;
      if (id === null) {
        id = (await call("create_task", { repoId, title: trimmed })).id;
        made.current = { id, title: trimmed };
      }
      await link(id);
    } catch (e) {
      setError(failureText(e));
      setBusy(false);
    }
  }

  async function linkExisting(taskId: number) {
    setBusy(true);
    setError("");
    try {
      await link(taskId);
    } catch (e) {
      setError(failureText(e));
      setBusy(false);
    }
  }

  const tasks = board.data?.tasks ?? [];
  const loading = board.loading;
  // A board that could not be read shows why, rather than as one without tasks.
  const shownError = error || board.error;
  const shown = matchingTasks(tasks, search);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Add to task"
        onClick={(e) => e.stopPropagation()}
        className="max-h-[85vh] w-full max-w-[32rem] space-y-3 overflow-y-auto rounded-lg border border-border-subtle bg-surface p-5"
      >
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold">Add to task</h2>
            <p className="truncate text-xs text-ink-tertiary" title={filePath}>
              {filePath}
            </p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-5 w-5" />
          </button>
        </div>
        {shownError && (
          <p role="alert" className="text-sm text-danger">
            {shownError}
          </p>
        )}
        <div className="space-y-1">
          <h3 className="text-sm font-semibold">Create a new task</h3>
          <div className="flex gap-2">
            <input
              aria-label="Task title"
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void createAndLink()}
              className="flex-1 rounded-md border border-border bg-base px-2 py-1 text-sm"
            />
            <button
              type="button"
              disabled={busy}
              onClick={() => void createAndLink()}
              className="flex items-center gap-1 rounded-md bg-accent px-3 py-1 text-sm font-semibold text-inset disabled:opacity-50"
            >
              <Plus aria-hidden className="h-4 w-4" /> Create & link
            </button>
          </div>
        </div>
        <div className="space-y-1">
          <h3 className="text-sm font-semibold">…or link to an existing task</h3>
          <div className="relative">
            <Search aria-hidden className="absolute left-2 top-1/2 h-4 w-4 -translate-y-1/2 text-ink-tertiary" />
            <input
              type="search"
              placeholder="Search tasks…"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              className="w-full rounded-md border border-border bg-base py-1 pl-8 pr-2 text-sm"
            />
          </div>
          <div className="max-h-56 space-y-1 overflow-y-auto">
            {loading ? (
              <Spinner />
            ) : shown.length === 0 ? (
              <p className="text-sm text-ink-secondary">No tasks.</p>
            ) : (
              shown.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  data-task={t.id}
                  disabled={busy}
                  onClick={() => void linkExisting(t.id)}
                  className="block w-full truncate rounded px-2 py-1 text-left text-sm hover:bg-subtle disabled:opacity-50"
                >
                  {t.title}
                </button>
              ))
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
