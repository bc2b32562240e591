import { Copy, HardDrive, Layers, RefreshCw, Trash2 } from "lucide-react";
import { useState, type ReactNode } from "react";
import { call, failureText, useCommand, type GcResult } from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Spinner } from "../../components/Spinner";
import { ErrorBanner, PageSpinner, fieldClass, plainButton } from "./adminForm";
import {
  dedupText,
  formatStorageBytes,
  gcValues,
  growthBarHeights,
  growthTooltip,
  previewText,
  runConfirmText,
  runText,
} from "./storage";

// A fresh page for every project: another project's figures, preview or run
// result never stand under this one, and a late answer for it is dropped.
export function StoragePage({ repoId }: { repoId: number }) {
  return <StorageView key={repoId} repoId={repoId} />;
}

function Card({ icon, label, value, detail }: { icon: ReactNode; label: string; value: string; detail: string }) {
  return (
    <div className="flex-1 rounded-lg border border-border-subtle bg-surface p-4">
      <div className="flex items-center gap-2 text-xs text-ink-tertiary">
        {icon}
        {label}
      </div>
      <p className="mt-1 text-2xl font-bold">{value}</p>
      <p className="text-xs text-ink-secondary">{detail}</p>
    </div>
  );
}

const boxClass = "rounded-lg border border-border-subtle bg-surface p-4";

function StorageView({ repoId }: { repoId: number }) {
  const { data: metrics, error: loadError, loading, reload } = useCommand("admin_get_storage_metrics", { repoId });
  const [actionError, setError] = useState("");
  const error = actionError || loadError;
  const [retentionText, setRetentionText] = useState("90");
  const [minText, setMinText] = useState("5");
  const [preview, setPreview] = useState<GcResult | null>(null);
  const [runResult, setRunResult] = useState<GcResult | null>(null);
  const [running, setRunning] = useState(false);
  const [confirming, setConfirming] = useState(false);

  function load() {
    setError("");
    return reload();
  }
  const values = gcValues(retentionText, minText);

  async function runPreview() {
    if (!values) return;
    try {
      setPreview(await call("admin_gc_preview", { repoId, ...values }));
      setRunResult(null);
    } catch (e) {
      setError(failureText(e));
    }
  }

  async function run() {
    if (!values || running) return;
    setConfirming(false);
    setRunning(true);
    try {
      const result = await call("admin_gc_run", { repoId, ...values });
      setRunResult(result);
      setPreview(null);
      void load();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRunning(false);
    }
  }

  const heights = metrics ? growthBarHeights(metrics.growth_trend) : [];

  return (
    <div className="space-y-3">
      <button type="button" aria-label="Refresh" className={plainButton} disabled={loading} onClick={() => void load()}>
        <RefreshCw aria-hidden className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
      </button>
      <ErrorBanner text={error} />
      {loading ? (
        <PageSpinner />
      ) : (
        metrics && (
          <>
            <div className="flex gap-3">
              <Card
                icon={<HardDrive aria-hidden className="h-4 w-4" />}
                label="Total Size"
                value={formatStorageBytes(metrics.total_size_bytes)}
                detail={`Compressed: ${formatStorageBytes(metrics.compressed_size_bytes)}`}
              />
              <Card
                icon={<Layers aria-hidden className="h-4 w-4" />}
                label="Files / Revisions"
                value={String(metrics.total_files)}
                detail={`${metrics.total_revisions} revisions, ${metrics.total_chunks} chunks`}
              />
              <Card
                icon={<Copy aria-hidden className="h-4 w-4" />}
                label="Dedup Ratio"
                value={dedupText(metrics.dedup_ratio)}
                detail="Space saved via deduplication"
              />
            </div>
            {metrics.growth_trend.length > 0 && (
              <div className={boxClass}>
                <h3 className="mb-2 text-sm font-semibold">Growth (Last 30 Days)</h3>
                <div className="flex h-32 items-end gap-0.5">
                  {metrics.growth_trend.map((entry, i) => (
                    <div
                      key={i}
                      data-bar
                      title={growthTooltip(entry)}
                      className="flex-1 rounded-t bg-accent"
                      style={{ height: `${heights[i]}%` }}
                    />
                  ))}
                </div>
                <div className="mt-1 flex justify-between text-xs text-ink-tertiary">
                  <span>{metrics.growth_trend[0].date}</span>
                  <span>{metrics.growth_trend[metrics.growth_trend.length - 1].date}</span>
                </div>
              </div>
            )}
            <div className={boxClass}>
              <h3 className="mb-2 text-sm font-semibold">Largest Files</h3>
              <table className="w-full table-fixed text-sm">
                <thead className="text-xs uppercase text-ink-tertiary">
                  <tr>
                    <th className="p-2 text-left">Path</th>
                    <th className="w-28 p-2 text-right">Size</th>
                    <th className="w-24 p-2 text-right">Revisions</th>
                  </tr>
                </thead>
                <tbody>
                  {metrics.largest_files.map((f, i) => (
                    <tr key={i} className="border-t border-border-subtle">
                      <td className="truncate p-2 font-mono text-xs">{f.path}</td>
                      <td className="p-2 text-right">{formatStorageBytes(f.size_bytes)}</td>
                      <td className="p-2 text-right">{f.revision_count}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <div className={boxClass}>
              <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold">
                <Trash2 aria-hidden className="h-4 w-4" />
                Garbage Collection
              </h3>
              <div className="flex items-end gap-3">
                <label className="block">
                  <span className="mb-1 block text-xs">Retention (days)</span>
                  <input
                    type="number"
                    min={0}
                    step={1}
                    className={fieldClass}
                    value={retentionText}
                    onChange={(e) => setRetentionText(e.target.value)}
                  />
                </label>
                <label className="block">
                  <span className="mb-1 block text-xs">Min revisions to keep</span>
                  <input
                    type="number"
                    min={1}
                    step={1}
                    className={fieldClass}
                    value={minText}
                    onChange={(e) => setMinText(e.target.value)}
                  />
                </label>
                <button
                  type="button"
                  className={`${plainButton} border border-border`}
                  disabled={!values}
                  onClick={() => void runPreview()}
                >
                  Preview
                </button>
                <button
                  type="button"
                  className="flex items-center gap-1 rounded-md bg-red-600 px-3 py-2 text-sm font-semibold text-white hover:bg-red-700 disabled:opacity-50"
                  disabled={running || !values}
                  onClick={() => setConfirming(true)}
                >
                  {running && <Spinner />}
                  Run GC
                </button>
              </div>
              {preview && (
                <p className="mt-3 rounded-md bg-yellow-500/10 p-3 text-sm text-yellow-500">{previewText(preview)}</p>
              )}
              {runResult && (
                <p className="mt-3 rounded-md bg-green-500/10 p-3 text-sm text-green-500">{runText(runResult)}</p>
              )}
            </div>
          </>
        )
      )}
      <ConfirmDialog
        isOpen={confirming && values !== null}
        onConfirm={() => void run()}
        onCancel={() => setConfirming(false)}
        title="Run Garbage Collection"
        message={values ? runConfirmText(values.retentionDays, values.minRevisions) : ""}
        confirmText="Run GC"
        destructive
        busy={running}
      />
    </div>
  );
}
