import { KeyRound, Pencil, Plus, RefreshCw, Search, Trash2, UserCheck } from "lucide-react";
import { useCallback, useState } from "react";
import { call, failureText, useCommand, type AdminUserInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { FilledRows } from "../../components/FilledRows";
import { Modal } from "../../components/Modal";
import { RoleSelectOptions } from "../../components/RoleBadge";
import { Spinner } from "../../components/Spinner";
import { DialogButtons, ErrorBanner, Field, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import {
  canCreateUser,
  canResetPassword,
  deactivateMessage,
  listUsersArgs,
  reactivateArgs,
  updateUserArgs,
} from "./users";
import { iconButton, makeUserRow, userRowHeight } from "./userRows";

// The rows' icons, drawn once and copied into each row (see makeUserRow).
const userIcons = (
  <>
    <span data-icon="edit">
      <Pencil aria-hidden className="h-4 w-4" />
    </span>
    <span data-icon="reset">
      <KeyRound aria-hidden className="h-4 w-4" />
    </span>
    <span data-icon="deactivate">
      <Trash2 aria-hidden className="h-4 w-4" />
    </span>
    <span data-icon="reactivate">
      <UserCheck aria-hidden className="h-4 w-4" />
    </span>
    <span data-icon="busy">
      <Spinner />
    </span>
  </>
);
const userKey = (user: AdminUserInfo) => user.id;

export function UsersPage({ superAdmin }: { superAdmin: boolean }) {
  const [search, setSearch] = useState("");
  const [roleFilter, setRoleFilter] = useState("");
  // The filters as they stood at the last load: typing alone loads nothing.
  const [listed, setListed] = useState(() => listUsersArgs("", ""));
  const list = useCommand("admin_list_users", listed);
  const users = list.data ?? [];
  const loading = list.loading;
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<AdminUserInfo | null>(null);
  const [resetting, setResetting] = useState<AdminUserInfo | null>(null);
  const [deactivating, setDeactivating] = useState<AdminUserInfo | null>(null);
  const [deactivateBusy, setDeactivateBusy] = useState(false);
  const [reactivating, setReactivating] = useState<number | null>(null);
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [role, setRole] = useState("user");
  const [active, setActive] = useState(true);
  const [newPassword, setNewPassword] = useState("");
  const [busy, setBusy] = useState(false);

  async function reload() {
    setError("");
    const next = listUsersArgs(roleFilter, search);
    if (JSON.stringify(next) === JSON.stringify(listed)) await list.reload();
    else setListed(next);
  }
  const makeRow = useCallback((cloneIcon: (name: string) => Node) => makeUserRow(superAdmin, cloneIcon), [superAdmin]);
  // The row actions, from a click in the table (server administrators only).
  function onAction(action: string, user: AdminUserInfo) {
    if (action === "edit") openEdit(user);
    else if (action === "reset") {
      setNewPassword("");
      setResetting(user);
    } else if (action === "deactivate") setDeactivating(user);
    else if (action === "reactivate") void reactivate(user);
  }
  function openCreate() {
    setName("");
    setEmail("");
    setPassword("");
    setRole("user");
    setCreating(true);
  }

  async function create() {
    setBusy(true);
    try {
      await call("admin_create_user", { username: name, email, password, role });
      setCreating(false);
      setName("");
      setEmail("");
      setPassword("");
      setRole("user");
      void reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  function openEdit(user: AdminUserInfo) {
    setEmail(user.email);
    setRole(user.role);
    setActive(user.is_active);
    setEditing(user);
  }

  async function save() {
    if (!editing) return;
    setBusy(true);
    try {
      await call("admin_update_user", updateUserArgs(editing.id, email, role, active));
      setEditing(null);
      void reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  async function resetPassword() {
    if (!resetting) return;
    setBusy(true);
    try {
      await call("admin_reset_password", { userId: resetting.id, newPassword });
      setResetting(null);
      setNewPassword("");
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  async function deactivate() {
    if (!deactivating) return;
    setError("");
    setDeactivateBusy(true);
    try {
      await call("admin_delete_user", { userId: deactivating.id });
      setDeactivating(null);
      void reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setDeactivateBusy(false);
    }
  }

  async function reactivate(user: AdminUserInfo) {
    setReactivating(user.id);
    setError("");
    try {
      await call("admin_update_user", reactivateArgs(user.id));
      await reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setReactivating(null);
    }
  }

  return (
    <div className="space-y-4">
      <ErrorBanner text={error} onDismiss={() => setError("")} />
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative flex-1">
          <Search aria-hidden className="absolute left-3 top-2.5 h-4 w-4 text-ink-tertiary" />
          <input
            aria-label="Search users"
            placeholder="Search users..."
            className={`${fieldClass} pl-9`}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void reload()}
          />
        </label>
        <select
          aria-label="Role filter"
          className={`${fieldClass} w-auto`}
          value={roleFilter}
          onChange={(e) => setRoleFilter(e.target.value)}
        >
          <option value="">All Roles</option>
          <RoleSelectOptions />
        </select>
        <button type="button" aria-label="Refresh" title="Refresh" className={iconButton} onClick={() => void reload()}>
          <RefreshCw aria-hidden className="h-4 w-4" />
        </button>
        <button type="button" className={`${primaryButton} flex items-center gap-1`} onClick={openCreate}>
          <Plus aria-hidden className="h-4 w-4" />
          Create User
        </button>
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface">
        {loading ? (
          <PageSpinner />
        ) : (
          <FilledRows
            items={users}
            rowKey={userKey}
            rowHeight={userRowHeight}
            makeRow={makeRow}
            context={reactivating}
            onAction={onAction}
            icons={userIcons}
            columns={6}
            widths={
              <colgroup>
                <col className="w-[16%]" />
                <col className="w-[26%]" />
                <col className="w-[14%]" />
                <col className="w-[12%]" />
                <col className="w-[16%]" />
                <col />
              </colgroup>
            }
            head={
              <tr>
                <th className="p-3">Username</th>
                <th className="p-3">Email</th>
                <th className="p-3">Role</th>
                <th className="p-3">Status</th>
                <th className="p-3">Last Login</th>
                <th className="p-3 text-right">Actions</th>
              </tr>
            }
          />
        )}
      </div>

      <Modal isOpen={creating} onClose={() => setCreating(false)} title="Create User">
        <div className="space-y-3">
          <Field label="Username">
            <input className={fieldClass} value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label="Email">
            <input type="email" className={fieldClass} value={email} onChange={(e) => setEmail(e.target.value)} />
          </Field>
          <Field label="Password">
            <input
              type="password"
              className={fieldClass}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </Field>
          <Field label="Role">
            <select className={fieldClass} value={role} onChange={(e) => setRole(e.target.value)}>
              <RoleSelectOptions />
            </select>
          </Field>
        </div>
        <DialogButtons>
          <button type="button" className={plainButton} onClick={() => setCreating(false)}>
            Cancel
          </button>
          <button
            type="button"
            className={primaryButton}
            disabled={!canCreateUser(name, password, busy)}
            onClick={() => void create()}
          >
            {busy ? "Creating..." : "Create"}
          </button>
        </DialogButtons>
      </Modal>

      <Modal isOpen={editing !== null} onClose={() => setEditing(null)} title={`Edit User: ${editing?.username ?? ""}`}>
        <div className="space-y-3">
          <Field label="Email">
            <input type="email" className={fieldClass} value={email} onChange={(e) => setEmail(e.target.value)} />
          </Field>
          <Field label="Role">
            <select className={fieldClass} value={role} onChange={(e) => setRole(e.target.value)}>
              <RoleSelectOptions />
            </select>
          </Field>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={active} onChange={(e) => setActive(e.target.checked)} />
            Active
          </label>
        </div>
        <DialogButtons>
          <button type="button" className={plainButton} onClick={() => setEditing(null)}>
            Cancel
          </button>
          <button type="button" className={primaryButton} disabled={busy} onClick={() => void save()}>
            {busy ? "Saving..." : "Save"}
          </button>
        </DialogButtons>
      </Modal>

      <Modal
        isOpen={resetting !== null}
        onClose={() => setResetting(null)}
        title={`Reset Password: ${resetting?.username ?? ""}`}
      >
        <Field label="New Password">
          <input
            type="password"
            placeholder="Min 8 characters"
            className={fieldClass}
            value={newPassword}
            onChange={(e) => setNewPassword(e.target.value)}
          />
        </Field>
        <DialogButtons>
          <button type="button" className={plainButton} onClick={() => setResetting(null)}>
            Cancel
          </button>
          <button
            type="button"
            className="rounded-md bg-orange-700 px-3 py-2 text-sm font-semibold text-white hover:bg-orange-800 disabled:opacity-50"
            disabled={!canResetPassword(newPassword, busy)}
            onClick={() => void resetPassword()}
          >
            {busy ? "Resetting..." : "Reset Password"}
          </button>
        </DialogButtons>
      </Modal>

      <ConfirmDialog
        isOpen={deactivating !== null}
        onConfirm={() => void deactivate()}
        onCancel={() => setDeactivating(null)}
        title="Deactivate User"
        message={deactivateMessage(deactivating?.username ?? "")}
        confirmText="Deactivate"
        destructive
        busy={deactivateBusy}
      />
    </div>
  );
}
