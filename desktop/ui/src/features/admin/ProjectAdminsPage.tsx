// Who administers this one project, beside their role; server
// administrators grant and revoke it.
import { Plus, ShieldCheck, X } from "lucide-react";
import { useState } from "react";
import { call, failureText, useCommand, type ProjectAdminInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Spinner } from "../../components/Spinner";
import { ErrorLine, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import { useActiveUsers } from "./api/people";
import { adminCandidates, revokeAdminMessage } from "./buildAccess";

export function ProjectAdminsPage({ repoId }: { repoId: number }) {
  const list = useCommand("admin_list_repo_admins", { repoId });
  const admins = list.data ?? [];
  const activeUsers = useActiveUsers();
  const users = activeUsers.data ?? [];
  const [actionError, setError] = useState("");
  const error = actionError || list.error || activeUsers.error;
  const [adding, setAdding] = useState(false);
  const [chosen, setChosen] = useState("");
  const [toRevoke, setToRevoke] = useState<ProjectAdminInfo | null>(null);
  const [busy, setBusy] = useState(false);

  async function reloadAfterChange() {
    setError("");
    await list.reload();
  }

  const candidates = adminCandidates(users, admins);

  async function grant() {
    if (!chosen || busy) return;
    setBusy(true);
    try {
      await call("admin_grant_repo_admin", { repoId, userId: Number(chosen) });
      setAdding(false);
      setChosen("");
      await reloadAfterChange();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  async function revoke() {
    if (!toRevoke || busy) return;
    setBusy(true);
    try {
      await call("admin_revoke_repo_admin", { repoId, userId: toRevoke.user_id });
      setToRevoke(null);
      await reloadAfterChange();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section data-card="project-admins" className="space-y-2 rounded-lg border border-border-subtle bg-surface p-4">
      <div className="flex items-center gap-2">
        <ShieldCheck aria-hidden className="h-5 w-5 text-accent" />
        <h3 className="flex-1 font-semibold">Project Admins</h3>
        {!adding && (
          <button type="button" className={`${plainButton} flex items-center gap-1`} onClick={() => setAdding(true)}>
            <Plus aria-hidden className="h-4 w-4" /> Add
          </button>
        )}
      </div>
      <p className="text-xs text-ink-tertiary">
        They administer this project only: users, permissions, rules, webhooks and locks for it, and nothing outside it.
      </p>
      <ErrorLine text={error} />
      {adding && (
        <div className="space-y-1">
          <div className="flex items-center gap-2">
            <select
              aria-label="Project admin to add"
              className={fieldClass}
              value={chosen}
              onChange={(e) => setChosen(e.target.value)}
            >
              <option value="">Select a project admin...</option>
              {candidates.map((u) => (
                <option key={u.id} value={u.id}>
                  {u.username}
                </option>
              ))}
            </select>
            <button type="button" className={primaryButton} disabled={!chosen || busy} onClick={() => void grant()}>
              {busy ? <Spinner /> : "Grant"}
            </button>
            <button
              type="button"
              aria-label="Close"
              className={plainButton}
              onClick={() => {
                setAdding(false);
                setChosen("");
              }}
            >
              <X aria-hidden className="h-4 w-4" />
            </button>
          </div>
          {candidates.length === 0 && (
            <p className="text-xs text-ink-tertiary">
              No one to add. Give someone the Project Admin role on the Users tab first: the grant only means something
              alongside the role.
            </p>
          )}
        </div>
      )}
      {list.loading ? (
        <PageSpinner />
      ) : admins.length === 0 ? (
        <p className="text-sm text-ink-secondary">Nobody. Only super admins administer this project.</p>
      ) : (
        <ul className="divide-y divide-border-subtle">
          {admins.map((a) => (
            <li key={a.user_id} data-admin={a.username} className="flex items-center gap-2 py-2 text-sm">
              <span className="flex-1">
                {a.username}
                {a.granted_by_username && (
                  <span className="ml-2 text-xs text-ink-tertiary">granted by {a.granted_by_username}</span>
                )}
              </span>
              <button
                type="button"
                title="Revoke"
                aria-label="Revoke"
                className="rounded p-1 text-red-600 hover:bg-subtle"
                onClick={() => setToRevoke(a)}
              >
                <X aria-hidden className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        isOpen={toRevoke !== null}
        onConfirm={() => void revoke()}
        onCancel={() => setToRevoke(null)}
        title="Revoke project admin"
        message={toRevoke ? revokeAdminMessage(toRevoke) : ""}
        confirmText="Revoke"
        destructive
        busy={busy}
      />
    </section>
  );
}
