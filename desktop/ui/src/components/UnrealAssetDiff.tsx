// Unreal assets have no text to compare: the editor's own asset diff shows
// what changed between two revisions (Blueprint graphs and the like).
import { useState } from "react";
import { call, failureText } from "../commands";
import { Spinner } from "./Spinner";

export const isUnrealAsset = (path: string) => /\.(uasset|umap)$/i.test(path);

export const unrealDiffLabel = (base: number, target: number) =>
  `Open diff in Unreal (r${base < 1 ? "?" : base} → r${target})`;

export function unrealDiffNote(base: number, target: number): string {
  return base < 1
    ? `Pick a base revision above - r${target} has no predecessor.`
    : "Opens Unreal's native asset diff (Blueprint graph, etc.). The editor takes a moment to boot.";
}

export function UnrealAssetDiff({ path, base, target }: { path: string; base: number; target: number }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");

  async function open() {
    setError("");
    setRunning(true);
    try {
      await call("diff_uasset_in_unreal", { path, fromRevision: base, toRevision: target });
    } catch (e) {
      setError(failureText(e));
    } finally {
      setRunning(false);
    }
  }

  return (
    <div data-testid="unreal-diff" className="flex flex-col items-start gap-2 px-4 pb-4">
      <button
        type="button"
        disabled={running || base < 1}
        onClick={() => void open()}
        className="flex items-center gap-2 rounded-md bg-accent px-3 py-1.5 text-sm font-medium text-inset disabled:opacity-50"
      >
        {running && <Spinner className="h-4 w-4" />}
        {unrealDiffLabel(base, target)}
      </button>
      <p className="text-xs text-ink-secondary">{unrealDiffNote(base, target)}</p>
      {error && <p className="text-xs text-danger">{error}</p>}
    </div>
  );
}
