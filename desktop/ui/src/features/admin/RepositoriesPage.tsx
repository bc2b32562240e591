import {
  AlertCircle,
  Bell,
  CheckCircle2,
  Database,
  Eye,
  EyeOff,
  Pencil,
  Plus,
  RefreshCw,
  RotateCcw,
  Send,
  Trash2,
} from "lucide-react";
import { useEffect, useState } from "react";
import { call, failureText, type AdminRepoInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { formatShortDate } from "../../lib/format";
import { DialogButtons, ErrorBanner, Field, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import {
  activeCountText,
  canSaveRepository,
  canTestWebhook,
  deleteMessage,
  repositoryFields,
  webhookArgument,
} from "./repositories";
import { useNotificationSettings, useRepositoryList } from "./api/repositories";

type Result = { ok: boolean; message: string } | null;

const iconButton = "rounded p-1.5 text-ink-secondary hover:bg-subtle";

export function RepositoriesPage({ onReposChanged }: { onReposChanged(): void }) {
  const list = useRepositoryList();
  const repos = list.data ?? [];
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<AdminRepoInfo | null>(null);
  const [deleting, setDeleting] = useState<AdminRepoInfo | null>(null);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [saving, setSaving] = useState(false);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [notifying, setNotifying] = useState<AdminRepoInfo | null>(null);

  // After a change the panel's own project list is read again too, once this one is in.
  async function load(afterChange: boolean) {
    setError("");
    await list.reload();
    if (afterChange) onReposChanged();
  }

  function closeForm() {
    setCreating(false);
    setEditing(null);
    setName("");
    setDescription("");
  }

  async function save() {
    if (!canSaveRepository(name, saving)) return;
    setSaving(true);
    try {
      const fields = repositoryFields(name, description);
      if (editing) await call("admin_update_repository", { repoId: editing.id, ...fields });
      else await call("admin_create_repository", fields);
      closeForm();
      void load(true);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setSaving(false);
    }
  }

  async function remove() {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await call("admin_delete_repository", { repoId: deleting.id });
      setDeleting(null);
      void load(true);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setDeleteBusy(false);
    }
  }

  async function restore(repo: AdminRepoInfo) {
    try {
      await call("admin_restore_repository", { repoId: repo.id });
      void load(true);
    } catch (e) {
      setError(failureText(e));
    }
  }

  if (list.loading) return <PageSpinner />;

  const formOpen = creating || editing !== null;
  return (
    <div className="space-y-3">
      <ErrorBanner text={error} />
      <div className="flex items-center justify-between">
        <h2 className="text-lg font-semibold">{activeCountText(repos)}</h2>
        <div className="flex items-center gap-2">
          <button
            type="button"
            title="Refresh"
            aria-label="Refresh"
            className={iconButton}
            onClick={() => void load(false)}
          >
            <RefreshCw aria-hidden className="h-4 w-4" />
          </button>
          <button
            type="button"
            className={`${primaryButton} flex items-center gap-1`}
            onClick={() => {
              setName("");
              setDescription("");
              setCreating(true);
            }}
          >
            <Plus aria-hidden className="h-4 w-4" /> Create Repository
          </button>
        </div>
      </div>
      {repos.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded-lg border border-border-subtle bg-surface p-8 text-center">
          <Database aria-hidden className="h-10 w-10 text-ink-tertiary" />
          <h3 className="font-semibold">No repositories</h3>
          <p className="text-sm text-ink-secondary">Create your first repository to get started.</p>
        </div>
      ) : (
        <div className="rounded-lg border border-border-subtle bg-surface">
          <table className="w-full text-sm">
            <thead className="text-left text-xs uppercase text-ink-tertiary">
              <tr>
                <th className="p-3">Name</th>
                <th className="p-3">Description</th>
                <th className="p-3">Status</th>
                <th className="p-3">Created</th>
                <th className="p-3 text-right">Actions</th>
              </tr>
            </thead>
            <tbody>
              {repos.map((r) => (
                <tr
                  key={r.id}
                  data-repo={r.name}
                  className={`border-t border-border-subtle ${r.is_active ? "" : "opacity-60"}`}
                >
                  <td className="p-3 font-medium">{r.name}</td>
                  <td className="p-3">
                    {r.description ? r.description : <em className="text-ink-tertiary">No description</em>}
                  </td>
                  <td className="p-3">
                    <span
                      className={`rounded-full px-2 py-0.5 text-xs ${
                        r.is_active
                          ? "bg-green-500/15 text-green-800 dark:text-green-400"
                          : "bg-red-500/15 text-red-800 dark:text-red-400"
                      }`}
                    >
                      {r.is_active ? "Active" : "Inactive"}
                    </span>
                  </td>
                  <td className="p-3 text-ink-secondary">{formatShortDate(r.created_at)}</td>
                  <td className="p-3 text-right">
                    {r.is_active ? (
                      <span className="inline-flex gap-1">
                        <button
                          type="button"
                          title="Notifications"
                          aria-label="Notifications"
                          className={iconButton}
                          onClick={() => setNotifying(r)}
                        >
                          <Bell aria-hidden className="h-4 w-4" />
                        </button>
                        <button
                          type="button"
                          title="Edit"
                          aria-label="Edit"
                          className={iconButton}
                          onClick={() => {
                            setName(r.name);
                            setDescription(r.description ?? "");
                            setEditing(r);
                          }}
                        >
                          <Pencil aria-hidden className="h-4 w-4" />
                        </button>
                        <button
                          type="button"
                          title="Delete"
                          aria-label="Delete"
                          className={`${iconButton} text-danger`}
                          onClick={() => setDeleting(r)}
                        >
                          <Trash2 aria-hidden className="h-4 w-4" />
                        </button>
                      </span>
                    ) : (
                      <button
                        type="button"
                        title="Restore"
                        className="inline-flex items-center gap-1 rounded-md bg-green-600 px-2 py-1 text-xs font-semibold text-white hover:bg-green-700"
                        onClick={() => void restore(r)}
                      >
                        <RotateCcw aria-hidden className="h-3 w-3" /> Restore
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <Modal isOpen={formOpen} onClose={closeForm} title={editing ? "Edit Repository" : "Create Repository"}>
        <form
          className="space-y-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Field label="Name">
            <input
              className={fieldClass}
              value={name}
              autoFocus
              placeholder={editing ? undefined : "my-project"}
              onChange={(e) => setName(e.target.value)}
            />
          </Field>
          <Field label="Description (optional)">
            <input
              className={fieldClass}
              value={description}
              placeholder="A description for this repository"
              onChange={(e) => setDescription(e.target.value)}
            />
          </Field>
          <DialogButtons>
            <button type="button" className={plainButton} onClick={closeForm}>
              Cancel
            </button>
            <button
              type="submit"
              className={`${primaryButton} flex items-center gap-1`}
              disabled={!canSaveRepository(name, saving)}
            >
              {saving && <Spinner />}
              {editing ? "Save" : "Create"}
            </button>
          </DialogButtons>
        </form>
      </Modal>
      {notifying && <NotificationsDialog repo={notifying} onClose={() => setNotifying(null)} onReadFailed={setError} />}
      <ConfirmDialog
        isOpen={deleting !== null}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(null)}
        title="Delete Repository"
        message={deleteMessage(deleting?.name ?? "")}
        confirmText="Delete"
        destructive
        busy={deleteBusy}
      />
    </div>
  );
}

// The Discord address is a credential: hidden like a password unless asked
// for, and never written anywhere but the field and the command.
function NotificationsDialog({
  repo,
  onClose,
  onReadFailed,
}: {
  repo: AdminRepoInfo;
  onClose(): void;
  onReadFailed(text: string): void;
}) {
  const [url, setUrl] = useState("");
  const [saved, setSaved] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [savingUrl, setSavingUrl] = useState(false);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<Result>(null);

  const settings = useNotificationSettings(repo.id);
  useEffect(() => {
    if (settings.data === undefined) return;
    setUrl(settings.data.discord_webhook_url ?? "");
    setSaved(settings.data.discord_webhook_url || null);
  }, [settings.data]);
  useEffect(() => {
    if (settings.error) onReadFailed(settings.error);
  }, [settings.error, onReadFailed]);

  async function save() {
    setSavingUrl(true);
    setResult(null);
    try {
      const settings = await call("admin_update_notifications", {
        repoId: repo.id,
        discordWebhookUrl: webhookArgument(url),
      });
      setSaved(settings.discord_webhook_url || null);
      setResult({ ok: true, message: "Saved" });
    } catch (e) {
      setResult({ ok: false, message: failureText(e) });
    } finally {
      setSavingUrl(false);
    }
  }

  async function test() {
    setTesting(true);
    setResult(null);
    try {
      setResult({ ok: true, message: await call("admin_test_discord_webhook", { repoId: repo.id }) });
    } catch (e) {
      setResult({ ok: false, message: failureText(e) });
    } finally {
      setTesting(false);
    }
  }

  return (
    <Modal isOpen onClose={onClose} title={`Notifications — ${repo.name}`}>
      <Field label="Discord Webhook URL">
        <span className="flex gap-1">
          <input
            type={shown ? "text" : "password"}
            autoComplete="off"
            spellCheck={false}
            className={`${fieldClass} font-mono`}
            value={url}
            placeholder="https://discord.com/api/webhooks/000000000000000000/your-token"
            onChange={(e) => {
              setUrl(e.target.value);
              setResult(null);
            }}
          />
          <button
            type="button"
            className={iconButton}
            aria-label={shown ? "Hide address" : "Show address"}
            title={shown ? "Hide address" : "Show address"}
            onClick={() => setShown((s) => !s)}
          >
            {shown ? <EyeOff aria-hidden className="h-4 w-4" /> : <Eye aria-hidden className="h-4 w-4" />}
          </button>
        </span>
      </Field>
      <p className="mt-2 text-xs text-ink-tertiary">
        A message will be sent to this Discord channel on every checkin. Leave empty to disable.
      </p>
      {result && (
        <p
          role="status"
          data-outcome={result.ok ? "success" : "failure"}
          className={`mt-3 flex items-center gap-2 rounded-md p-2 text-sm ${
            result.ok
              ? "bg-green-500/15 text-green-800 dark:text-green-400"
              : "bg-red-500/15 text-red-800 dark:text-red-400"
          }`}
        >
          {result.ok ? (
            <CheckCircle2 aria-hidden className="h-4 w-4" />
          ) : (
            <AlertCircle aria-hidden className="h-4 w-4" />
          )}
          {result.message}
        </p>
      )}
      <div className="mt-4 flex items-center justify-between gap-2">
        <button
          type="button"
          className={`${plainButton} flex items-center gap-1 border border-border disabled:opacity-50`}
          disabled={!canTestWebhook(url, saved, testing)}
          onClick={() => void test()}
        >
          {testing ? <Spinner /> : <Send aria-hidden className="h-4 w-4" />} Test
        </button>
        <span className="flex gap-2">
          <button type="button" className={plainButton} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className={`${primaryButton} flex items-center gap-1`}
            disabled={savingUrl}
            onClick={() => void save()}
          >
            {savingUrl && <Spinner />}
            Save
          </button>
        </span>
      </div>
    </Modal>
  );
}
