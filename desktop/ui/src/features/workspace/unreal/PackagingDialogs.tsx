// Packaging a game, publishing a packaged build, its progress and result.
import { CheckCircle2, X, XCircle } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import type { PackageConfig } from "../../../commands/records";
import {
  packageConfigs,
  packagePlatforms,
  publishBytes,
  publishCounter,
  publishFraction,
  publishPhase,
} from "./unrealTexts";
import type { UnrealTools } from "./useUnrealTools";

function Layer({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className="w-full max-w-[30rem] space-y-3 rounded-lg border border-border-subtle bg-surface p-6"
      >
        <h2 className="text-lg font-semibold">{label}</h2>
        {children}
      </div>
    </div>
  );
}

const field = "w-full rounded-md border border-border bg-base px-2 py-1 text-sm";
const secondary = "rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle";
const primary =
  "rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50";

export function PackageDialog({ tools }: { tools: UnrealTools }) {
  const { choices, setChoices } = tools;
  const check = (key: "pak" | "compressed" | "clean", label: string, flag: string, note?: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input
        type="checkbox"
        checked={choices[key]}
        onChange={(e) => setChoices((c) => ({ ...c, [key]: e.target.checked }))}
      />
      {label} <code>{flag}</code>
      {note && <span className="text-ink-tertiary">{note}</span>}
    </label>
  );
  return (
    <Layer label="Package Game">
      <p className="text-sm text-ink-secondary">
        Runs <code>RunUAT BuildCookRun</code> and archives to <code>Packages/{choices.config}/</code>.
      </p>
      <div className="grid grid-cols-2 gap-3">
        <label className="space-y-1 text-sm">
          <span>Configuration</span>
          <select
            className={field}
            value={choices.config}
            onChange={(e) => setChoices((c) => ({ ...c, config: e.target.value as PackageConfig }))}
          >
            {packageConfigs.map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
        </label>
        <label className="space-y-1 text-sm">
          <span>Platform</span>
          <select
            className={field}
            value={choices.platform}
            onChange={(e) => setChoices((c) => ({ ...c, platform: e.target.value }))}
          >
            {packagePlatforms.map((p) => (
              <option key={p}>{p}</option>
            ))}
          </select>
        </label>
      </div>
      {check("pak", "Use Pak file", "-pak")}
      {check("compressed", "Compressed", "-compressed")}
      {check("clean", "Full rebuild", "-clean", "(slower)")}
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={() => tools.setPackageShown(false)}>
          Cancel
        </button>
        <button type="button" className={primary} onClick={tools.packageGame}>
          Package
        </button>
      </div>
    </Layer>
  );
}

export function PublishDialog({ tools }: { tools: UnrealTools }) {
  const { packagedConfigs, publishConfig, version, releaseNotes } = tools;
  const versionField = useRef<HTMLInputElement>(null);
  useEffect(() => versionField.current?.focus(), []);
  const none = packagedConfigs.length === 0;
  return (
    <Layer label="Publish Build">
      <p className="text-sm text-ink-secondary">
        Uploads files from <code>Packages/{publishConfig}/</code> and registers a build for internal playtesting.
      </p>
      <div className="space-y-1 text-sm">
        <span>Configuration</span>
        {none ? (
          <p role="alert" className="text-amber-700 dark:text-amber-400">
            No packaged build found under <code>Packages/</code>. Run “Package Game” first.
          </p>
        ) : (
          <select
            aria-label="Configuration"
            className={field}
            value={publishConfig}
            onChange={(e) => tools.setPublishConfig(e.target.value as PackageConfig)}
          >
            {packagedConfigs.map((c) => (
              <option key={c}>{c}</option>
            ))}
          </select>
        )}
      </div>
      <label className="block space-y-1 text-sm">
        <span>
          Version <span className="text-red-600">*</span>
        </span>
        <input
          ref={versionField}
          className={field}
          value={version}
          placeholder="e.g. 0.1.0 or 2026-04-25-rc1"
          onChange={(e) => tools.setVersion(e.target.value)}
        />
      </label>
      <label className="block space-y-1 text-sm">
        <span>
          Release notes <span className="text-ink-tertiary">(optional)</span>
        </span>
        <textarea
          rows={4}
          className={field}
          value={releaseNotes}
          placeholder="What's in this build?"
          onChange={(e) => tools.setReleaseNotes(e.target.value)}
        />
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className={secondary} onClick={() => tools.setPublishShown(false)}>
          Cancel
        </button>
        <button
          type="button"
          className={primary}
          disabled={version.trim() === "" || none}
          onClick={() => void tools.publishBuild()}
        >
          Publish
        </button>
      </div>
    </Layer>
  );
}

export function PublishingDialog({ tools }: { tools: UnrealTools }) {
  const progress = tools.publishProgress;
  const counter = publishCounter(progress);
  const bytes = publishBytes(progress);
  const fraction = publishFraction(progress);
  return (
    <Layer label="Publishing Build...">
      <p className="text-sm">
        <span data-testid="publish-phase">{publishPhase(progress)}</span>
        {counter && <span className="ml-2 text-ink-secondary">{counter}</span>}
      </p>
      {progress?.current_file && (
        <p className="truncate font-mono text-xs text-ink-secondary">{progress.current_file}</p>
      )}
      <div
        role="progressbar"
        aria-valuenow={Math.round(fraction * 100)}
        className="h-2 overflow-hidden rounded bg-subtle"
      >
        <div className="h-full bg-accent" style={{ width: `${fraction * 100}%` }} />
      </div>
      {bytes && <p className="text-xs text-ink-secondary">{bytes}</p>}
      <div className="flex justify-end">
        <button type="button" className={secondary} disabled={tools.cancellingPublish} onClick={tools.cancelPublish}>
          {tools.cancellingPublish ? "Cancelling…" : "Cancel"}
        </button>
      </div>
    </Layer>
  );
}

export function PublishResultCard({ tools }: { tools: UnrealTools }) {
  const result = tools.publishResult;
  if (!result) return null;
  const success = result.type === "success";
  const Icon = success ? CheckCircle2 : XCircle;
  return (
    <div
      role="status"
      data-testid="publish-result"
      data-type={result.type}
      className={`fixed bottom-4 right-4 z-[1200] flex max-w-md items-start gap-2 rounded-lg px-4 py-3 text-sm text-white shadow-lg ${
        success ? "bg-green-600" : "bg-red-600"
      }`}
    >
      <Icon aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="flex-1">{result.text}</span>
      <button
        type="button"
        aria-label="Close publish result"
        onClick={() => tools.setPublishResult(null)}
        className="rounded p-0.5 hover:bg-white/20"
      >
        <X aria-hidden className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}
