// The production screen: one project's board, activity and watches, and the
// user's tasks across every project. Nothing is kept when it is left.
import { ArrowRight, LayoutGrid } from "lucide-react";
import { useEffect, useState } from "react";
import { call, useCommand, type RepositoryInfo } from "../../commands";
import { logFailure } from "../../lib/log";
import { useLoggedFailure } from "../../lib/useLoggedFailure";
import { useCurrentUser } from "../../lib/currentUser";
import { Spinner } from "../../components/Spinner";
import { ActivityView } from "./ActivityView";
import { myTaskEntries, priorityDotColor, type MyTaskEntry } from "./boardRules";
import { TaskBoard } from "./TaskBoard";
import { WatchlistView } from "./WatchlistView";

const productionTabs = [
  { key: "mytasks", label: "My tasks" },
  { key: "board", label: "Board" },
  { key: "activity", label: "Activity" },
  { key: "watchlist", label: "Watchlist" },
] as const;
type TabKey = (typeof productionTabs)[number]["key"];

// Only "admin" and "lead" manage boards.
export const managesBoards = (role: string | undefined): boolean => role === "admin" || role === "lead";

const noFiles: { path: string }[] = [];
const noRepos: RepositoryInfo[] = [];

export function ProductionScreen() {
  const user = useCurrentUser();
  // The projects are asked once the user is known; the screen shows no
  // error: what was read stays, the rest is empty.
  const listed = useCommand("list_repositories", user.loading || user.error ? null : {});
  useLoggedFailure("Listing the projects", listed.error);
  const repositories = listed.data ?? noRepos;
  const [chosenRepoId, setSelectedRepoId] = useState<number | null>(null);
  const selectedRepoId = chosenRepoId ?? (repositories.length > 0 ? Number(repositories[0].id) : null);
  const username = user.data?.username ?? "";
  const canManage = managesBoards(user.data?.role);
  const [activeTab, setActiveTab] = useState<TabKey>("board");
  const loading = user.loading || listed.loading;

  if (loading) {
    return (
      <div role="status" aria-label="Loading" className="flex h-full items-center justify-center">
        <Spinner className="h-8 w-8 text-accent" />
      </div>
    );
  }

  const openRepo = (id: number) => {
    setSelectedRepoId(id);
    setActiveTab("board");
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-3 border-b border-border-subtle px-4 py-3">
        <LayoutGrid aria-hidden className="h-5 w-5 text-accent" />
        <h1 className="font-display text-lg font-semibold text-ink-primary">Production</h1>
        {repositories.length > 0 && (
          <select
            aria-label="Project"
            value={selectedRepoId ?? ""}
            onChange={(e) => setSelectedRepoId(Number(e.target.value))}
            className="ml-auto rounded-md border border-border-subtle bg-base px-2 py-1 text-sm text-ink-primary"
          >
            {repositories.map((r) => (
              <option key={r.id} value={Number(r.id)}>
                {r.name}
              </option>
            ))}
          </select>
        )}
      </header>
      {selectedRepoId === null ? (
        <p className="p-6 text-sm text-ink-secondary">No repository available.</p>
      ) : (
        <>
          <div role="tablist" className="flex gap-4 border-b border-border-subtle px-4">
            {productionTabs.map((t) => (
              <button
                key={t.key}
                type="button"
                role="tab"
                aria-selected={activeTab === t.key}
                onClick={() => setActiveTab(t.key)}
                className={`border-b-2 py-2 text-sm ${
                  activeTab === t.key ? "border-accent text-accent" : "border-transparent text-ink-secondary"
                }`}
              >
                {t.label}
              </button>
            ))}
          </div>
          {/* Keyed by project: a view of the project shown before is gone,
              answers to it included, before the new one loads. */}
          <div role="tabpanel" className="min-h-0 flex-1 overflow-auto">
            {activeTab === "mytasks" && <MyTasksList repos={repositories} username={username} onOpenRepo={openRepo} />}
            {activeTab === "board" && (
              <TaskBoard
                key={selectedRepoId}
                repoId={selectedRepoId}
                currentUsername={username}
                canManage={canManage}
              />
            )}
            {activeTab === "activity" && <ActivityView key={selectedRepoId} repoId={selectedRepoId} />}
            {activeTab === "watchlist" && (
              <WatchlistView key={selectedRepoId} repoId={selectedRepoId} files={noFiles} />
            )}
          </div>
        </>
      )}
    </div>
  );
}

export function MyTasksList(props: { repos: RepositoryInfo[]; username: string; onOpenRepo(repoId: number): void }) {
  const { repos, username, onOpenRepo } = props;
  const [entries, setEntries] = useState<MyTaskEntry[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    setLoading(true);
    (async () => {
      const found: MyTaskEntry[] = [];
      // One board at a time, in the list's order.
      for (const repo of repos) {
        const repoId = Number(repo.id);
        try {
          const board = await call("get_board", { repoId });
          found.push(...myTaskEntries(repoId, repo.name, board, username));
        } catch (e) {
          // A board that cannot be read is left out.
          logFailure(`Reading the board of ${repo.name}`, e);
        }
        if (!alive) return;
      }
      setEntries(found);
      setLoading(false);
    })();
    return () => {
      alive = false;
    };
  }, [repos, username]);

  if (loading) {
    return (
      <div role="status" aria-label="Loading" className="flex justify-center p-8">
        <Spinner className="h-6 w-6 text-accent" />
      </div>
    );
  }
  if (entries.length === 0)
    return <p className="p-6 text-sm text-ink-secondary">No tasks assigned to you across your projects.</p>;

  const open = entries.filter((e) => !e.isDone);
  const done = entries.filter((e) => e.isDone);
  const part = (name: string, list: MyTaskEntry[]) =>
    list.length > 0 && (
      <section>
        <h2 className="mb-1 text-xs font-semibold tracking-wide text-ink-tertiary uppercase">
          {name} ({list.length})
        </h2>
        {list.map((e) => (
          <button
            key={`${e.repoId}:${e.task.id}`}
            type="button"
            data-mytask={`${e.repoId}:${e.task.id}`}
            onClick={() => onOpenRepo(e.repoId)}
            className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-subtle"
          >
            <span
              title={e.task.priority}
              style={{ background: priorityDotColor(e.task.priority) }}
              className="h-2 w-2 shrink-0 rounded-full"
            />
            <span className="flex-1 truncate text-ink-primary">{e.task.title}</span>
            {e.task.labels.slice(0, 2).map((l) => (
              <span key={l} className="rounded bg-subtle px-1 text-[10px] text-ink-secondary">
                {l}
              </span>
            ))}
            <span className="text-xs text-ink-tertiary">{e.columnName}</span>
            <span className="flex items-center gap-1 text-xs text-ink-secondary">
              {e.repoName}
              <ArrowRight aria-hidden className="h-3 w-3" />
            </span>
          </button>
        ))}
      </section>
    );
  return (
    <div className="space-y-4 p-4">
      {part("Open", open)}
      {part("Done", done)}
    </div>
  );
}
