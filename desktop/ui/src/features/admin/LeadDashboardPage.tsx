import { GitCommitHorizontal, Lock, RefreshCw, UserCheck, Users, Wrench, type LucideIcon } from "lucide-react";
import { useCommand, type LeadDashboard } from "../../commands";
import { ErrorBanner, PageSpinner, plainButton } from "./adminForm";

const counters: { label: string; field: keyof Omit<LeadDashboard, "per_user">; icon: LucideIcon }[] = [
  { label: "Members", field: "member_count", icon: Users },
  { label: "Work in Progress", field: "wip_count", icon: Wrench },
  { label: "Commits (Week)", field: "commits_this_week", icon: GitCommitHorizontal },
  { label: "Active Users", field: "active_users", icon: UserCheck },
  { label: "Active Locks", field: "active_locks", icon: Lock },
];

// A fresh page for every project: another project's figures never show
// under this one's name, and its late answer is dropped.
export function LeadDashboardPage({ repoId }: { repoId: number }) {
  return <LeadDashboardView key={repoId} repoId={repoId} />;
}

function LeadDashboardView({ repoId }: { repoId: number }) {
  const { data: board, error, loading, reload: load } = useCommand("admin_get_lead_dashboard", { repoId });

  return (
    <div className="space-y-3">
      <button type="button" aria-label="Refresh" className={plainButton} disabled={loading} onClick={() => void load()}>
        <RefreshCw aria-hidden className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
      </button>
      <ErrorBanner text={error} />
      {loading ? (
        <PageSpinner />
      ) : (
        board && (
          <>
            <div className="grid grid-cols-5 gap-3">
              {counters.map(({ label, field, icon: Icon }) => (
                <div key={field} data-counter={field} className="rounded-lg border border-border-subtle bg-surface p-3">
                  <Icon aria-hidden className="h-4 w-4 text-accent" />
                  <p className="mt-1 text-xs text-ink-tertiary">{label}</p>
                  <p className="text-2xl font-bold">{board[field]}</p>
                </div>
              ))}
            </div>
            <table className="w-full rounded-lg border border-border-subtle bg-surface text-sm">
              <thead className="text-xs uppercase text-ink-tertiary">
                <tr>
                  <th className="p-3 text-left">User</th>
                  <th className="p-3 text-right">Commits</th>
                  <th className="p-3 text-right">Files Modified</th>
                  <th className="p-3 text-right">Active Locks</th>
                </tr>
              </thead>
              <tbody>
                {board.per_user.length === 0 ? (
                  <tr>
                    <td colSpan={4} className="p-6 text-center text-ink-tertiary">
                      No activity this week
                    </td>
                  </tr>
                ) : (
                  board.per_user.map((u, i) => (
                    <tr key={i} className="border-t border-border-subtle">
                      <td className="p-3 font-medium">{u.username}</td>
                      <td className="p-3 text-right">{u.commits}</td>
                      <td className="p-3 text-right">{u.files_modified}</td>
                      <td className="p-3 text-right">{u.active_locks}</td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          </>
        )
      )}
    </div>
  );
}
