import {
  AlertCircle,
  ArrowRight,
  Check,
  Clock,
  FileText,
  Lock,
  Plus,
  RefreshCw,
  Send,
  ToggleLeft,
  ToggleRight,
  Trash2,
  X,
} from "lucide-react";
import { useEffect, useState } from "react";
import {
  call,
  failureText,
  type AdminRepoInfo,
  type DistHistoryEntry,
  type DistributionLinkInfo,
} from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Modal } from "../../components/Modal";
import { Spinner } from "../../components/Spinner";
import { DialogButtons, Field, PageSpinner, fieldClass, plainButton, primaryButton } from "./adminForm";
import {
  canCreateLink,
  deleteLinkMessage,
  formatDateTime,
  patternsFromText,
  publishText,
  targetAfterSourceChange,
  targetChoices,
} from "./distribution";
import { useDistributionLinks, usePendingFiles, usePublishHistory } from "./api/distribution";

const iconButton = "rounded p-1.5 hover:bg-subtle disabled:opacity-50";
const noHistory: DistHistoryEntry[] = [];

function Banner({ tone, text, onClose }: { tone: "error" | "success"; text: string; onClose(): void }) {
  if (!text) return null;
  const look =
    tone === "error" ? "border-danger/40 bg-danger/10 text-danger" : "border-success/40 bg-success/10 text-success";
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      className={`flex items-start justify-between gap-3 rounded-md border p-3 text-sm ${look}`}
    >
      <span>{text}</span>
      <button type="button" aria-label="Close" onClick={onClose}>
        <X aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}

function PendingIcon({ status }: { status: string }) {
  if (status === "locked") return <Lock aria-label="locked" className="h-4 w-4 text-yellow-500" />;
  if (status === "new") return <Plus aria-label="new" className="h-4 w-4 text-green-500" />;
  return <AlertCircle aria-label={status} className="h-4 w-4 text-blue-500" />;
}

export function DistributionLinksPage({ repos }: { repos: AdminRepoInfo[] }) {
  const list = useDistributionLinks();
  const links = list.data ?? [];
  const [actionError, setError] = useState("");
  // A list failure closed from the banner stays closed until the list is asked for again.
  const [listErrorClosed, setListErrorClosed] = useState(false);
  const error = actionError || (listErrorClosed ? "" : list.error);
  const [success, setSuccess] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [sourceId, setSourceId] = useState(0);
  const [targetId, setTargetId] = useState(0);
  const [patternsText, setPatternsText] = useState("");
  const [creating, setCreating] = useState(false);
  const [publishing, setPublishing] = useState<number | null>(null);
  // Only the open link's answers land: one asked for a link closed since is dropped.
  const [statusLink, setStatusLink] = useState<number | null>(null);
  const pending = usePendingFiles(statusLink);
  const status = pending.data;
  const [historyLink, setHistoryLink] = useState<number | null>(null);
  const published = usePublishHistory(historyLink);
  const history = published.data ?? noHistory;
  const [toDelete, setToDelete] = useState<DistributionLinkInfo | null>(null);
  const [deleting, setDeleting] = useState(false);

  function load() {
    setError("");
    setListErrorClosed(false);
    return list.reload();
  }

  async function create() {
    if (!canCreateLink(sourceId, targetId, patternsText)) {
      setError("All fields are required");
      return;
    }
    setCreating(true);
    try {
      await call("create_distribution_link", {
        sourceRepoId: sourceId,
        targetRepoId: targetId,
        pathPatterns: patternsFromText(patternsText),
      });
      setDialogOpen(false);
      setPatternsText("");
      setSuccess("Distribution link created");
      void load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCreating(false);
    }
  }

  async function run(action: () => Promise<unknown>) {
    try {
      await action();
      void load();
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function deleteLink() {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await call("delete_distribution_link", { linkId: toDelete.id });
      setToDelete(null);
      void load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setDeleting(false);
    }
  }

  async function publish(link: DistributionLinkInfo) {
    setPublishing(link.id);
    try {
      setSuccess(publishText(await call("publish_distribution", { linkId: link.id })));
      void load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setPublishing(null);
    }
  }

  // A list that could not be read closes, and its failure shows in the banner.
  useEffect(() => {
    if (!pending.error) return;
    setError(pending.error);
    setStatusLink(null);
  }, [pending.error]);
  useEffect(() => {
    if (!published.error) return;
    setError(published.error);
    setHistoryLink(null);
  }, [published.error]);

  function toggleStatus(link: DistributionLinkInfo) {
    setStatusLink(statusLink === link.id ? null : link.id);
  }

  function toggleHistory(link: DistributionLinkInfo) {
    setHistoryLink(historyLink === link.id ? null : link.id);
  }

  return (
    <div className="space-y-4">
      <div className="flex items-start justify-between">
        <div>
          <h2 className="text-lg font-semibold">Content Distribution</h2>
          <p className="text-sm text-ink-secondary">
            Push plugins and content packs from a source project to target projects.
          </p>
        </div>
        <span className="flex gap-2">
          <button type="button" aria-label="Refresh" title="Refresh" className={iconButton} onClick={() => void load()}>
            <RefreshCw aria-hidden className="h-4 w-4" />
          </button>
          <button
            type="button"
            className={`${primaryButton} flex items-center gap-1`}
            onClick={() => setDialogOpen(true)}
          >
            <Plus aria-hidden className="h-4 w-4" />
            New Link
          </button>
        </span>
      </div>
      <Banner
        tone="error"
        text={error}
        onClose={() => {
          setError("");
          setListErrorClosed(true);
        }}
      />
      <Banner tone="success" text={success} onClose={() => setSuccess("")} />
      {list.loading ? (
        <PageSpinner />
      ) : links.length === 0 ? (
        <p className="text-sm text-ink-tertiary">
          No distribution links configured. Create one to start pushing content between projects.
        </p>
      ) : (
        links.map((link) => (
          <div key={link.id} data-link={link.id} className="rounded-lg border border-border-subtle bg-surface p-4">
            <div className="flex items-center justify-between gap-2">
              <span className="flex items-center gap-2 font-medium">
                {link.source_repo_name}
                <ArrowRight aria-hidden className="h-4 w-4" />
                {link.target_repo_name}
                {!link.is_active && (
                  <span className="rounded-full bg-subtle px-2 py-0.5 text-xs text-ink-secondary">Inactive</span>
                )}
              </span>
              <span className="flex items-center gap-1">
                <button
                  type="button"
                  title="Show pending files"
                  aria-label="Show pending files"
                  className={iconButton}
                  onClick={() => toggleStatus(link)}
                >
                  <FileText aria-hidden className="h-4 w-4" />
                </button>
                <button
                  type="button"
                  title="Publish history"
                  aria-label="Publish history"
                  className={iconButton}
                  onClick={() => toggleHistory(link)}
                >
                  <Clock aria-hidden className="h-4 w-4" />
                </button>
                <button
                  type="button"
                  className={`${primaryButton} flex items-center gap-1`}
                  disabled={publishing === link.id || !link.is_active}
                  onClick={() => void publish(link)}
                >
                  {publishing === link.id ? <Spinner /> : <Send aria-hidden className="h-4 w-4" />}
                  Publish
                </button>
                <button
                  type="button"
                  title={link.is_active ? "Deactivate" : "Activate"}
                  aria-label={link.is_active ? "Deactivate" : "Activate"}
                  className={iconButton}
                  onClick={() =>
                    void run(() =>
                      call("update_distribution_link", {
                        linkId: link.id,
                        pathPatterns: null,
                        isActive: !link.is_active,
                      }),
                    )
                  }
                >
                  {link.is_active ? (
                    <ToggleRight aria-hidden className="h-4 w-4 text-green-500" />
                  ) : (
                    <ToggleLeft aria-hidden className="h-4 w-4" />
                  )}
                </button>
                <button
                  type="button"
                  title="Delete link"
                  aria-label="Delete link"
                  className={`${iconButton} text-danger`}
                  onClick={() => setToDelete(link)}
                >
                  <Trash2 aria-hidden className="h-4 w-4" />
                </button>
              </span>
            </div>
            <div className="mt-2 flex flex-wrap gap-1">
              {link.path_patterns.map((p) => (
                <span key={p} className="rounded bg-subtle px-1.5 py-0.5 font-mono text-xs">
                  {p}
                </span>
              ))}
            </div>
            <p className="mt-2 text-xs text-ink-tertiary">
              {`Created by ${link.created_by}`}
              {link.last_publish_at && ` · Last published ${formatDateTime(link.last_publish_at)}`}
            </p>
            {statusLink === link.id && status && (
              <div className="mt-3 border-t border-border-subtle pt-3">
                <p className="text-sm font-medium">{`Pending Files (${status.total_pending})`}</p>
                {status.pending_files.length === 0 ? (
                  <p className="text-sm text-ink-tertiary">All files are up to date.</p>
                ) : (
                  <ul className="max-h-60 overflow-y-auto">
                    {status.pending_files.map((f) => (
                      <li key={f.path} className="flex items-center gap-2 text-sm">
                        <PendingIcon status={f.status} />
                        <span className="font-mono">{f.path}</span>
                        <span className="text-ink-tertiary">{`rev ${f.source_revision}`}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
            {historyLink === link.id && (
              <div className="mt-3 border-t border-border-subtle pt-3">
                <p className="text-sm font-medium">Publish History</p>
                {history.length === 0 ? (
                  <p className="text-sm text-ink-tertiary">No publications yet.</p>
                ) : (
                  <ul className="max-h-60 overflow-y-auto">
                    {history.map((h) => (
                      <li key={h.id} className="flex items-center justify-between text-sm">
                        <span className="flex items-center gap-2">
                          <Check aria-hidden className="h-4 w-4 text-green-500" />
                          {`${h.files_updated} updated, ${h.files_skipped} skipped`}
                        </span>
                        <span className="text-ink-tertiary">{`${h.published_by} · ${formatDateTime(h.created_at)}`}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </div>
        ))
      )}

      <Modal isOpen={dialogOpen} onClose={() => setDialogOpen(false)} title="New Distribution Link">
        <div className="space-y-3">
          <Field label="Source Repository">
            <select
              className={fieldClass}
              value={sourceId}
              onChange={(e) => {
                const next = Number(e.target.value);
                setSourceId(next);
                setTargetId(targetAfterSourceChange(next, targetId));
              }}
            >
              <option value={0}>Select source...</option>
              {repos.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Target Repository">
            <select className={fieldClass} value={targetId} onChange={(e) => setTargetId(Number(e.target.value))}>
              <option value={0}>Select target...</option>
              {targetChoices(repos, sourceId).map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </Field>
          <label className="block">
            <span className="mb-1 block text-sm font-medium">
              Path Patterns <span className="text-ink-tertiary">(one per line)</span>
            </span>
            <textarea
              rows={4}
              className={`${fieldClass} font-mono`}
              placeholder={"Plugins/MyPlugin/\nContent/SharedAssets/"}
              value={patternsText}
              onChange={(e) => setPatternsText(e.target.value)}
            />
          </label>
        </div>
        <DialogButtons>
          <button type="button" className={plainButton} onClick={() => setDialogOpen(false)}>
            Cancel
          </button>
          <button
            type="button"
            className={`${primaryButton} flex items-center gap-1`}
            disabled={creating}
            onClick={() => void create()}
          >
            {creating && <Spinner />}
            Create Link
          </button>
        </DialogButtons>
      </Modal>

      <ConfirmDialog
        isOpen={toDelete !== null}
        onConfirm={() => void deleteLink()}
        onCancel={() => setToDelete(null)}
        title="Delete Distribution Link"
        message={deleteLinkMessage(toDelete?.source_repo_name ?? "", toDelete?.target_repo_name ?? "")}
        confirmText="Delete"
        destructive
        busy={deleting}
      />
    </div>
  );
}
