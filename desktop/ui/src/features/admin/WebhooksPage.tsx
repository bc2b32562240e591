import { AlertCircle, CheckCircle2, Pencil, Plus, RefreshCw, Send, Trash2 } from "lucide-react";
import { useState } from "react";
import { call, failureText, useCommand, type WebhookInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { ErrorBanner, PageSpinner, plainButton, primaryButton } from "./adminForm";
import { Switch } from "./ValidationRulesPage";
import { WebhookForm } from "./WebhookForm";
import {
  checkWebhookForm,
  createWebhookArgs,
  emptyWebhookForm,
  maskedUrl,
  updateWebhookArgs,
  webhookFormOf,
  webhookTypeColour,
  type WebhookFormState,
} from "./webhooks";

interface TestResult {
  id: number;
  ok: boolean;
  message: string;
}

// A fresh page for every project: answers for the one left are dropped.
export function WebhooksPage({ repoId }: { repoId: number }) {
  return <WebhooksView key={repoId} repoId={repoId} />;
}

function WebhooksView({ repoId }: { repoId: number }) {
  const list = useCommand("admin_list_webhooks", { repoId });
  const hooks = list.data ?? [];
  const loading = list.loading;
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<WebhookInfo | null>(null);
  const [deleting, setDeleting] = useState<WebhookInfo | null>(null);
  const [testing, setTesting] = useState<number | null>(null);
  const [testResult, setTestResult] = useState<TestResult | null>(null);
  const [form, setForm] = useState<WebhookFormState>(emptyWebhookForm);
  const [formError, setFormError] = useState("");
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState(false);

  function load() {
    setError("");
    return list.reload();
  }

  function openCreate() {
    setForm(emptyWebhookForm());
    setFormError("");
    setCreating(true);
  }

  function openEdit(hook: WebhookInfo) {
    setForm(webhookFormOf(hook));
    setFormError("");
    setEditing(hook);
  }

  async function save() {
    const checked = checkWebhookForm(form);
    if (!checked.ok) {
      setFormError(checked.error);
      return;
    }
    setSaving(true);
    setFormError("");
    try {
      if (editing) {
        await call("admin_update_webhook", updateWebhookArgs(repoId, editing.id, form, checked));
        setEditing(null);
      } else {
        await call("admin_create_webhook", createWebhookArgs(repoId, form, checked));
        setCreating(false);
      }
      void load();
    } catch (e) {
      setFormError(failureText(e));
    } finally {
      setSaving(false);
    }
  }

  async function toggle(hook: WebhookInfo) {
    try {
      await call("admin_update_webhook", { repoId, webhookId: hook.id, enabled: !hook.enabled });
      void load();
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function test(hook: WebhookInfo) {
    setTesting(hook.id);
    setTestResult(null);
    try {
      await call("admin_test_webhook", { repoId, webhookId: hook.id });
      setTestResult({ id: hook.id, ok: true, message: "Test sent successfully" });
    } catch (e) {
      setTestResult({ id: hook.id, ok: false, message: failureText(e) });
    } finally {
      setTesting(null);
    }
  }

  async function remove() {
    if (!deleting || removing) return;
    setRemoving(true);
    try {
      await call("admin_delete_webhook", { repoId, webhookId: deleting.id });
      setDeleting(null);
      void load();
    } catch (e) {
      setError(failureText(e));
      setDeleting(null);
    } finally {
      setRemoving(false);
    }
  }

  const closeForms = () => {
    setCreating(false);
    setEditing(null);
  };
  const formProps = {
    form,
    error: formError,
    saving,
    onChange: setForm,
    onCancel: closeForms,
    onSave: () => void save(),
  };

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2">
        <button
          type="button"
          title="Refresh"
          aria-label="Refresh"
          className={plainButton}
          disabled={loading}
          onClick={() => void load()}
        >
          <RefreshCw aria-hidden className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
        </button>
        <button type="button" className={`${primaryButton} ml-auto flex items-center gap-1`} onClick={openCreate}>
          <Plus aria-hidden className="h-4 w-4" />
          Add Webhook
        </button>
      </div>
      <ErrorBanner text={error} />
      {loading ? (
        <PageSpinner />
      ) : hooks.length === 0 ? (
        <div className="rounded-lg border border-border-subtle bg-surface p-8 text-center">
          <p className="text-lg">No webhooks configured</p>
          <p className="text-sm text-ink-tertiary">Add a webhook to receive notifications for repository events.</p>
        </div>
      ) : (
        <ul className="space-y-2">
          {hooks.map((hook) => (
            <li
              key={hook.id}
              data-webhook={hook.name}
              className="flex items-center gap-3 rounded-lg border border-border-subtle bg-surface p-3"
            >
              <Switch on={hook.enabled} label={hook.enabled ? "Disable" : "Enable"} onClick={() => void toggle(hook)} />
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className="font-medium">{hook.name}</span>
                  <span className={`rounded-full px-2 py-0.5 text-xs ${webhookTypeColour(hook.webhook_type)}`}>
                    {hook.webhook_type}
                  </span>
                </div>
                <p data-testid="webhook-url" className="truncate text-xs text-ink-tertiary">
                  {maskedUrl(hook.url)}
                </p>
                <div className="mt-1 flex flex-wrap gap-1">
                  {hook.events.map((ev) => (
                    <span key={ev} className="rounded bg-subtle px-1.5 py-0.5 text-xs">
                      {ev}
                    </span>
                  ))}
                </div>
              </div>
              {testResult?.id === hook.id && (
                <span
                  role="status"
                  className={`flex items-center gap-1 text-xs ${testResult.ok ? "text-success" : "text-danger"}`}
                >
                  {testResult.ok ? (
                    <CheckCircle2 aria-hidden className="h-3.5 w-3.5" />
                  ) : (
                    <AlertCircle aria-hidden className="h-3.5 w-3.5" />
                  )}
                  {testResult.message}
                </span>
              )}
              <button
                type="button"
                title="Send test"
                aria-label="Send test"
                disabled={testing === hook.id}
                className="rounded p-1.5 hover:bg-subtle disabled:opacity-50"
                onClick={() => void test(hook)}
              >
                {testing === hook.id ? <Spinner /> : <Send aria-hidden className="h-4 w-4" />}
              </button>
              <button
                type="button"
                title="Edit"
                aria-label="Edit"
                className="rounded p-1.5 hover:bg-subtle"
                onClick={() => openEdit(hook)}
              >
                <Pencil aria-hidden className="h-4 w-4" />
              </button>
              <button
                type="button"
                title="Delete"
                aria-label="Delete"
                className="rounded p-1.5 hover:bg-subtle hover:text-danger"
                onClick={() => setDeleting(hook)}
              >
                <Trash2 aria-hidden className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <Modal isOpen={creating} onClose={() => setCreating(false)} title="Create Webhook">
        <WebhookForm {...formProps} editing={false} />
      </Modal>
      <Modal isOpen={editing !== null} onClose={() => setEditing(null)} title="Edit Webhook">
        <WebhookForm {...formProps} editing />
      </Modal>
      <ConfirmDialog
        isOpen={deleting !== null}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(null)}
        title="Delete Webhook"
        message={`Are you sure you want to delete "${deleting?.name ?? ""}"? This action cannot be undone.`}
        confirmText="Delete"
        destructive
        busy={removing}
      />
    </div>
  );
}
