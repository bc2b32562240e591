// The upload and download progress dialogs, and the force-sync question.
import { useSyncExternalStore, type ReactNode } from "react";
import type { CommitDownloadProgress, DownloadProgress } from "../../commands/records";
import { Spinner } from "../../components/Spinner";
import { formatBitrate, formatEta, formatSize } from "../../lib/format";
import type { UploadProgressFeed } from "./progressFeed";
import {
  committingLine,
  downloadMeasure,
  forceSyncTexts,
  percentText,
  ratio,
  sendingOrdinal,
  uploadTitle,
} from "./transferTexts";

function Layer({ label, z = "z-[60]", children }: { label: string; z?: string; children: ReactNode }) {
  return (
    <div className={`fixed inset-0 ${z} flex items-center justify-center bg-black/50 p-4`}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className="w-full max-w-[28rem] space-y-3 rounded-lg border border-border-subtle bg-surface p-6"
      >
        {children}
      </div>
    </div>
  );
}

function Bar({ fraction, tone = "bg-accent", sheen = false }: { fraction: number; tone?: string; sheen?: boolean }) {
  return (
    <div
      role="progressbar"
      aria-valuenow={Math.round(fraction * 100)}
      className="relative h-2 overflow-hidden rounded bg-subtle"
    >
      <div className={`h-full ${tone}`} style={{ width: `${fraction * 100}%` }} />
      {sheen && <div className="animate-shimmer absolute inset-0 bg-white/20" />}
    </div>
  );
}

const redButton = "rounded-md bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-700";

export function UploadDialog({ feed, onCancel }: { feed: UploadProgressFeed; onCancel(): void }) {
  const progress = useSyncExternalStore(feed.subscribe, feed.current);
  const phase = progress?.phase;
  const title = uploadTitle(phase);
  return (
    // Above every other dialog of the screen and its views.
    <Layer label={title} z="z-[1100]">
      <div className="flex items-center gap-2">
        <h2 className="flex-1 text-lg font-semibold">{title}</h2>
        {progress && phase === "uploading" && progress.active_uploads > 0 && (
          <span className="rounded bg-accent/15 px-2 text-xs text-accent">
            {progress.active_uploads}/{progress.current_concurrency} slots
          </span>
        )}
      </div>
      {!progress && (
        <p className="flex items-center gap-2 text-sm text-ink-secondary">
          <Spinner />
          Preparing...
        </p>
      )}
      {progress && (phase === "chunking" || phase === "checking") && (
        <div className="space-y-1 text-sm text-ink-secondary">
          <p className="flex items-center gap-2">
            <Spinner />
            {phase === "chunking" ? `Analyzing: ${progress.current_file}` : "Checking existing data..."}
          </p>
          {phase === "chunking" && progress.total_files > 0 && (
            <p>
              File {sendingOrdinal(progress.current_file_index, progress.total_files)}/{progress.total_files}
            </p>
          )}
        </div>
      )}
      {progress && phase === "committing" && (
        <div className="space-y-1 text-sm">
          <p>{committingLine(progress.current_file_index, progress.total_files)}</p>
          <Bar fraction={ratio(progress.current_file_index, progress.total_files)} tone="bg-green-500" />
          <p className="flex justify-between text-ink-secondary">
            <span>{percentText(ratio(progress.current_file_index, progress.total_files))}</span>
            <span className="truncate">{progress.current_file}</span>
          </p>
        </div>
      )}
      {progress && phase === "uploading" && (
        <div className="space-y-1 text-sm">
          <p className="truncate">
            File {sendingOrdinal(progress.current_file_index, progress.total_files)}/{progress.total_files}:{" "}
            {progress.current_file}
          </p>
          <Bar fraction={ratio(progress.bytes_uploaded, progress.total_bytes)} sheen={progress.active_uploads > 1} />
          <p className="flex justify-between text-ink-secondary">
            <span>
              {formatSize(progress.bytes_uploaded)} / {formatSize(progress.total_bytes)}
            </span>
            <span>{formatBitrate(progress.speed_bytes_per_sec)}</span>
          </p>
          <p className="flex justify-between text-ink-secondary">
            <span>{percentText(ratio(progress.bytes_uploaded, progress.total_bytes))}</span>
            {progress.eta_seconds > 0 && <span>ETA: {formatEta(progress.eta_seconds)}</span>}
          </p>
        </div>
      )}
      <div className="flex justify-end">
        <button type="button" onClick={onCancel} className={redButton}>
          {progress ? "Cancel Upload" : "Cancel"}
        </button>
      </div>
    </Layer>
  );
}

export function DownloadDialog({ progress, onCancel }: { progress: DownloadProgress; onCancel(): void }) {
  const { fraction, amount } = downloadMeasure(progress);
  return (
    <Layer label="Downloading Files..." z="z-[1050]">
      <h2 className="text-lg font-semibold">Downloading Files...</h2>
      <p className="truncate text-sm">
        File {progress.current_file_index}/{progress.total_files}: {progress.current_file}
      </p>
      <Bar fraction={fraction} />
      <p className="flex justify-between text-sm text-ink-secondary">
        <span>{amount}</span>
        {progress.speed_bytes_per_sec > 0 && <span>{formatBitrate(progress.speed_bytes_per_sec)}</span>}
      </p>
      <p className="flex justify-between text-sm text-ink-secondary">
        <span>{percentText(fraction)}</span>
        {progress.eta_seconds > 0 && <span>ETA: {formatEta(progress.eta_seconds)}</span>}
      </p>
      <div className="flex justify-end">
        <button type="button" onClick={onCancel} className={redButton}>
          Cancel
        </button>
      </div>
    </Layer>
  );
}

export function ForceSyncDialog({
  count,
  onCancel,
  onConfirm,
}: {
  count: number;
  onCancel(): void;
  onConfirm(): void;
}) {
  const texts = forceSyncTexts(count);
  return (
    <Layer label={texts.title}>
      <h2 className="text-lg font-semibold">{texts.title}</h2>
      <p className="text-sm text-ink-secondary">{texts.text}</p>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle"
        >
          Cancel
        </button>
        <button type="button" onClick={onConfirm} className={redButton}>
          {texts.button}
        </button>
      </div>
    </Layer>
  );
}

// A commit restore's files, from "commit-download-progress".
export function RestoreDialog({ progress, onCancel }: { progress: CommitDownloadProgress; onCancel(): void }) {
  const { current, total, path } = progress;
  const fraction = total > 0 ? current / total : 0;
  return (
    <Layer label="Restoring Files..." z="z-[1050]">
      <h2 className="text-lg font-semibold">Restoring Files...</h2>
      <p className="truncate text-sm text-ink-secondary">
        File {current}/{total}: {path.slice(path.lastIndexOf("/") + 1)}
      </p>
      <Bar fraction={fraction} />
      <div className="flex justify-between text-xs text-ink-tertiary">
        <span>
          {current}/{total} files
        </span>
        <span>{Math.round(fraction * 100)}%</span>
      </div>
      <div className="flex justify-end">
        <button type="button" onClick={onCancel} className={redButton}>
          Cancel
        </button>
      </div>
    </Layer>
  );
}
