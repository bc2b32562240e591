// Get a workspace of a server repository (clone, open a known folder, or
// switch to its open tab), open any local workspace, or create a repository
// from a project folder. Hands the workspace record to the screen.
import { Calendar, Download, ExternalLink, FolderGit2, FolderOpen, FolderPlus, RefreshCw, X } from "lucide-react";
import { useState } from "react";
import { call, failureText, openDialog } from "../commands";
import type { RepositoryInfo, WorkspaceRecord } from "../commands/records";
import { formatShortDate } from "../lib/format";
import { folderNameError, isSingleFolderName, proposedRepositoryName } from "../lib/workspace";
import { Spinner } from "./Spinner";

async function pickFolder(title: string): Promise<string | null> {
  const picked = await openDialog({ directory: true, multiple: false, title });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked || null;
}

const buttonBase = "flex items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-sm disabled:opacity-50";

export function OpenRepositoryDialog({
  serverRepos,
  openRepoCount,
  recentRepoPaths = new Map(),
  onRepoOpened,
  onSwitchToRepo,
  canCreateRepo = false,
  onRefresh,
  isRefreshing = false,
  onClose,
  error,
  setError,
  sendOpening = (send) => send(),
}: {
  serverRepos: RepositoryInfo[];
  openRepoCount: ReadonlyMap<string, number>;
  recentRepoPaths?: ReadonlyMap<string, string>;
  onRepoOpened(repo: WorkspaceRecord): void;
  onSwitchToRepo?(repoId: string): void;
  canCreateRepo?: boolean;
  onRefresh?(): void;
  isRefreshing?: boolean;
  onClose(): void;
  error: string;
  setError(text: string): void;
  // Every command that opens a workspace goes through here: the screen
  // holds its other commands meanwhile.
  sendOpening?(send: () => Promise<WorkspaceRecord>): Promise<WorkspaceRecord>;
}) {
  const [cloning, setCloning] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [names, setNames] = useState<Record<string, string>>({});
  const [download, setDownload] = useState(true);
  const [pending, setPending] = useState<{ path: string; name: string } | null>(null);
  const [creating, setCreating] = useState(false);

  async function clone(repo: RepositoryInfo) {
    setError("");
    const name = (names[repo.id] ?? "").trim() || repo.name;
    // The name becomes one folder inside the picked one, never a path.
    if (!isSingleFolderName(name)) {
      setError(folderNameError);
      return;
    }
    setCloning(repo.id);
    try {
      const folder = await pickFolder(`Choose where to clone ${repo.name}`);
      if (!folder) return;
      const opened = await sendOpening(() =>
        call("clone_repository", {
          repoId: Number(repo.id),
          repoName: repo.name,
          localPath: `${folder}/${name}`,
          workspaceName: name !== repo.name ? name : null,
          skipDownload: !download,
        }),
      );
      onRepoOpened(opened);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCloning(null);
    }
  }

  async function openKnown(repo: RepositoryInfo, localPath: string) {
    setError("");
    setOpening(repo.id);
    try {
      onRepoOpened(await sendOpening(() => call("open_repository", { localPath })));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setOpening(null);
    }
  }

  async function openLocal() {
    setError("");
    try {
      const folder = await pickFolder("Open Quarvane Repository");
      if (!folder) return;
      onRepoOpened(await sendOpening(() => call("open_repository", { localPath: folder })));
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function chooseProject() {
    setError("");
    try {
      const folder = await pickFolder("Select your project folder to create a new repository");
      if (folder) setPending({ path: folder, name: proposedRepositoryName(folder) });
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function create() {
    if (!pending) return;
    const name = pending.name.trim();
    if (name === "") {
      setError("Repository name is required");
      return;
    }
    setError("");
    setCreating(true);
    try {
      const opened = await sendOpening(() => call("create_repository_from_folder", { localPath: pending.path, name }));
      setPending(null);
      onRepoOpened(opened);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCreating(false);
    }
  }

  let emptyText = "No repositories found on server";
  if (error) emptyText = "Could not load the repository list. Try Refresh.";

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="open-repository-title"
        className="flex max-h-[80vh] w-full max-w-[42rem] flex-col rounded-lg border border-border-subtle bg-surface"
      >
        <div className="flex items-center gap-2 border-b border-border-subtle p-4">
          <FolderGit2 aria-hidden className="h-5 w-5 text-accent" />
          <h2 id="open-repository-title" className="flex-1 text-lg font-semibold">
            Open Repository
          </h2>
          {onRefresh && (
            <button
              type="button"
              title="Refresh the list from the server"
              disabled={isRefreshing}
              onClick={onRefresh}
              className={`${buttonBase} border border-border hover:bg-subtle`}
            >
              <RefreshCw aria-hidden className={`h-4 w-4 ${isRefreshing ? "animate-spin" : ""}`} />
              {isRefreshing ? "Refreshing..." : "Refresh"}
            </button>
          )}
          <button type="button" aria-label="Close" onClick={onClose} className="rounded p-1 hover:bg-subtle">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
        {error && (
          <div role="alert" className="mx-4 mt-3 text-sm text-danger">
            {error}
          </div>
        )}
        <div className="flex-1 overflow-y-auto p-4">
          {serverRepos.length === 0 ? (
            <div className="flex items-center justify-center gap-2 py-8 text-sm text-ink-secondary">
              {isRefreshing ? (
                <>
                  <Spinner />
                  Loading repositories...
                </>
              ) : (
                emptyText
              )}
            </div>
          ) : (
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              {serverRepos.map((repo) => {
                const count = openRepoCount.get(repo.id) ?? 0;
                const known = count === 0 ? recentRepoPaths.get(repo.id) : undefined;
                const date = formatShortDate(repo.created_at);
                return (
                  <div
                    key={repo.id}
                    data-repo={repo.id}
                    className="space-y-2 rounded-md border border-border-subtle bg-base p-3"
                  >
                    <div className="flex items-center gap-2">
                      <FolderGit2 aria-hidden className="h-4 w-4 shrink-0 text-accent" />
                      <span className="truncate font-medium">{repo.name}</span>
                      {count > 0 && (
                        <span
                          data-testid="open-badge"
                          className="rounded bg-accent/15 px-1.5 text-xs font-semibold text-accent"
                        >
                          {count > 1 ? `Open (${count})` : "Open"}
                        </span>
                      )}
                    </div>
                    {repo.description && <p className="line-clamp-2 text-sm text-ink-secondary">{repo.description}</p>}
                    {date && (
                      <p className="flex items-center gap-1 text-xs text-ink-tertiary">
                        <Calendar aria-hidden className="h-3 w-3" />
                        {date}
                      </p>
                    )}
                    {known && (
                      <p title={known} className="flex items-center gap-1 truncate text-xs text-ink-tertiary">
                        <FolderOpen aria-hidden className="h-3 w-3 shrink-0" />
                        <span className="truncate">{known}</span>
                      </p>
                    )}
                    <label className="block">
                      <span className="mb-1 block text-xs text-ink-secondary">Workspace name</span>
                      <input
                        className="w-full rounded-md border border-border bg-base px-2 py-1 text-sm focus:border-accent focus:outline-none"
                        placeholder={repo.name}
                        value={names[repo.id] ?? ""}
                        onChange={(e) => setNames({ ...names, [repo.id]: e.target.value })}
                      />
                    </label>
                    <div className="flex flex-col gap-1.5">
                      {count > 0 && (
                        <button
                          type="button"
                          onClick={() => onSwitchToRepo?.(repo.id)}
                          className={`${buttonBase} border border-border hover:bg-subtle`}
                        >
                          <ExternalLink aria-hidden className="h-4 w-4" />
                          Switch to Open Tab
                        </button>
                      )}
                      {known && (
                        <button
                          type="button"
                          disabled={opening === repo.id}
                          onClick={() => void openKnown(repo, known)}
                          className={`${buttonBase} border border-border hover:bg-subtle`}
                        >
                          {opening === repo.id ? <Spinner /> : <FolderOpen aria-hidden className="h-4 w-4" />}
                          Open
                        </button>
                      )}
                      <button
                        type="button"
                        disabled={cloning === repo.id}
                        onClick={() => void clone(repo)}
                        className={`${buttonBase} bg-green-700 font-semibold text-white hover:bg-green-800`}
                      >
                        {cloning === repo.id ? <Spinner /> : <Download aria-hidden className="h-4 w-4" />}
                        {count > 0 || known ? "Clone New" : "Clone"}
                      </button>
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <div className="space-y-2 border-t border-border-subtle p-4">
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={download} onChange={(e) => setDownload(e.target.checked)} />
            Download files after clone
          </label>
          <button
            type="button"
            onClick={() => void openLocal()}
            className={`${buttonBase} w-full border border-border hover:bg-subtle`}
          >
            <FolderOpen aria-hidden className="h-4 w-4" />
            Open Local Repository...
          </button>
          {canCreateRepo && !pending && (
            <button
              type="button"
              onClick={() => void chooseProject()}
              className={`${buttonBase} w-full border border-border hover:bg-subtle`}
            >
              <FolderPlus aria-hidden className="h-4 w-4" />
              New Repository from a Project Folder...
            </button>
          )}
          {canCreateRepo && pending && (
            <form
              className="space-y-2 rounded-md border border-border-subtle bg-base p-3"
              onSubmit={(e) => {
                e.preventDefault();
                void create();
              }}
            >
              <p title={pending.path} className="truncate font-mono text-xs text-ink-secondary">
                {pending.path}
              </p>
              <label className="block">
                <span className="mb-1 block text-xs text-ink-secondary">Repository name</span>
                <input
                  autoFocus
                  disabled={creating}
                  className="w-full rounded-md border border-border bg-base px-2 py-1 text-sm focus:border-accent focus:outline-none"
                  value={pending.name}
                  onChange={(e) => setPending({ ...pending, name: e.target.value })}
                />
              </label>
              <div className="flex gap-2">
                <button
                  type="submit"
                  disabled={creating || pending.name.trim() === ""}
                  className={`${buttonBase} bg-green-700 font-semibold text-white hover:bg-green-800`}
                >
                  {creating && <Spinner />}
                  Create &amp; Open
                </button>
                <button
                  type="button"
                  disabled={creating}
                  onClick={() => setPending(null)}
                  className={`${buttonBase} border border-border hover:bg-subtle`}
                >
                  Cancel
                </button>
              </div>
              <p className="text-xs text-ink-tertiary">
                Creates the repo on the server and initializes this folder in place. Your files stay put and show as
                local-only, ready to check in.
              </p>
            </form>
          )}
        </div>
      </div>
    </div>
  );
}
