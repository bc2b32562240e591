import { LockOpen, RefreshCw } from "lucide-react";
import { useState } from "react";
import { call, failureText, useCommand, type AdminLockInfo } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { VirtualRows } from "../../components/VirtualRows";
import { formatDateTime } from "../../lib/format";
import { ErrorLine, PageSpinner, plainButton } from "./adminForm";
import { lockCountText, releaseMessage } from "./audit";

export function LocksPage() {
  const list = useCommand("admin_list_locks", {});
  const locks = list.data ?? [];
  const [actionError, setError] = useState("");
  const error = actionError || list.error;
  const [releasing, setReleasing] = useState<AdminLockInfo | null>(null);
  const [busy, setBusy] = useState(false);

  const load = list.reload;

  async function release() {
    if (!releasing) return;
    setBusy(true);
    try {
      await call("admin_force_release_lock", { lockId: releasing.id });
      setReleasing(null);
      void load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="space-y-3">
      <ErrorLine text={error} />
      <div className="flex items-center gap-3">
        <button type="button" className={`${plainButton} flex items-center gap-1`} onClick={() => void load()}>
          <RefreshCw aria-hidden className="h-4 w-4" /> Refresh
        </button>
        <span className="text-sm text-ink-secondary">{lockCountText(locks.length)}</span>
      </div>
      <div className="rounded-lg border border-border-subtle bg-surface">
        {list.loading ? (
          <PageSpinner />
        ) : (
          <VirtualRows
            items={locks}
            rowKey={(lock) => lock.id}
            columns={5}
            head={
              <tr>
                <th className="p-3">File</th>
                <th className="p-3">Repository</th>
                <th className="p-3">Locked By</th>
                <th className="p-3">Locked Since</th>
                <th className="p-3 text-right">Actions</th>
              </tr>
            }
            empty={
              <tr>
                <td colSpan={5} className="p-6 text-center text-ink-tertiary">
                  No active locks
                </td>
              </tr>
            }
            renderRow={(lock, row) => (
              <tr {...row} data-lock={lock.file_path} className="border-t border-border-subtle">
                <td className="p-3 font-mono">{lock.file_path}</td>
                <td className="p-3">{lock.repository_name}</td>
                <td className="p-3">{lock.username}</td>
                <td className="p-3 text-ink-secondary">{formatDateTime(lock.acquired_at)}</td>
                <td className="p-3 text-right">
                  <button
                    type="button"
                    title="Force Release"
                    aria-label="Force Release"
                    className="rounded p-1.5 text-orange-500 hover:bg-subtle"
                    onClick={() => setReleasing(lock)}
                  >
                    <LockOpen aria-hidden className="h-4 w-4" />
                  </button>
                </td>
              </tr>
            )}
          />
        )}
      </div>
      <ConfirmDialog
        isOpen={releasing !== null}
        onConfirm={() => void release()}
        onCancel={() => setReleasing(null)}
        title="Force Release Lock"
        message={releaseMessage(releasing?.file_path ?? "", releasing?.username ?? "")}
        confirmText="Release"
        destructive
        busy={busy}
      />
    </div>
  );
}
