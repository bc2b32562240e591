// Who may see and download the project's builds beyond the people who work
// on it: users, groups, or an exact user name for testers nobody lists.
import { Gamepad2, Plus, Users, X } from "lucide-react";
import { useState } from "react";
import { call, failureText, useCommand, type BuildAccessInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Spinner } from "../../components/Spinner";
import { ErrorLine, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import { useActiveUsers, useGroupList } from "./api/people";
import {
  canGrant,
  grantArgs,
  grantLabel,
  revokeGrantMessage,
  shownGroups,
  shownUsers,
  type GrantMode,
} from "./buildAccess";

export function BuildAccessPage({ repoId }: { repoId: number }) {
  const list = useCommand("admin_list_build_access", { repoId });
  const grants = list.data ?? [];
  const activeUsers = useActiveUsers();
  const users = activeUsers.data ?? [];
  const groupList = useGroupList();
  const groups = groupList.data ?? [];
  const [actionError, setError] = useState("");
  const error = actionError || list.error || activeUsers.error || groupList.error;
  const [adding, setAdding] = useState(false);
  const [mode, setMode] = useState<GrantMode>("user");
  const [chosen, setChosen] = useState("");
  const [name, setName] = useState("");
  const [toRevoke, setToRevoke] = useState<BuildAccessInfo | null>(null);
  const [busy, setBusy] = useState(false);

  async function reloadAfterChange() {
    setError("");
    await list.reload();
  }

  async function grant() {
    if (!canGrant(mode, chosen, name, busy)) return;
    setBusy(true);
    try {
      await call("admin_grant_build_access", { repoId, ...grantArgs(mode, chosen, name) });
      setAdding(false);
      setChosen("");
      setName("");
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
      await call("admin_revoke_build_access", { repoId, accessId: toRevoke.id });
      setToRevoke(null);
      await reloadAfterChange();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  const choices =
    mode === "user"
      ? shownUsers(users, grants).map((u) => ({ id: u.id, text: u.username }))
      : shownGroups(groups, grants).map((g) => ({ id: g.id, text: g.name }));

  return (
    <section data-card="build-access" className="space-y-2 rounded-lg border border-border-subtle bg-surface p-4">
      <div className="flex items-center gap-2">
        <Gamepad2 aria-hidden className="h-5 w-5 text-accent" />
        <h3 className="flex-1 font-semibold">Build Access</h3>
        {!adding && (
          <button type="button" className={`${plainButton} flex items-center gap-1`} onClick={() => setAdding(true)}>
            <Plus aria-hidden className="h-4 w-4" /> Add
          </button>
        )}
      </div>
      <p className="text-xs text-ink-tertiary">
        Who can see and download this project&apos;s builds from the Games page, on top of the people who already work
        on it. This gives no access to the project&apos;s files. Testers do not appear in the User list, since they work
        on nothing: add one by username, or put them in a group and grant that.
      </p>
      <ErrorLine text={error} />
      {adding && (
        <div className="flex items-center gap-2">
          <select
            aria-label="Grant to"
            className={`${fieldClass} w-40`}
            value={mode}
            onChange={(e) => {
              setMode(e.target.value as GrantMode);
              setChosen("");
              setName("");
            }}
          >
            <option value="user">User</option>
            <option value="group">Group</option>
            <option value="username">By username</option>
          </select>
          {mode === "username" ? (
            <input
              className={fieldClass}
              placeholder="Exact username"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          ) : (
            <select
              aria-label={mode === "user" ? "User" : "Group"}
              className={fieldClass}
              value={chosen}
              onChange={(e) => setChosen(e.target.value)}
            >
              <option value="">{mode === "user" ? "Select a user..." : "Select a group..."}</option>
              {choices.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.text}
                </option>
              ))}
            </select>
          )}
          <button
            type="button"
            className={primaryButton}
            disabled={!canGrant(mode, chosen, name, busy)}
            onClick={() => void grant()}
          >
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
      )}
      {list.loading ? (
        <PageSpinner />
      ) : grants.length === 0 ? (
        <p className="text-sm text-ink-secondary">
          Nobody yet. Only the people who work on this project can reach its builds.
        </p>
      ) : (
        <ul className="divide-y divide-border-subtle">
          {grants.map((g) => (
            <li key={g.id} data-grant={grantLabel(g)} className="flex items-center gap-2 py-2 text-sm">
              {g.group_id !== null ? (
                <Users aria-hidden className="h-4 w-4 text-ink-tertiary" />
              ) : (
                <Gamepad2 aria-hidden className="h-4 w-4 text-ink-tertiary" />
              )}
              <span>{grantLabel(g)}</span>
              {g.group_id !== null && <span className="rounded bg-subtle px-1.5 text-xs">group</span>}
              <span className="flex-1 text-xs text-ink-tertiary">
                {g.granted_by_username ? `by ${g.granted_by_username}` : ""}
              </span>
              <button
                type="button"
                title="Revoke"
                aria-label="Revoke"
                className="rounded p-1 text-red-600 hover:bg-subtle"
                onClick={() => setToRevoke(g)}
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
        title="Revoke build access"
        message={toRevoke ? revokeGrantMessage(toRevoke) : ""}
        confirmText="Revoke"
        destructive
        busy={busy}
      />
    </section>
  );
}
