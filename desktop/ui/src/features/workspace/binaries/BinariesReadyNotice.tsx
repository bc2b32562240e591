// Installed editor binaries wait while the editor holds the old ones open.
import { AlertTriangle, X } from "lucide-react";
import { binariesReadyText } from "./binariesTexts";

export function BinariesReadyNotice({
  applying,
  onRetry,
  onDismiss,
}: {
  applying: boolean;
  onRetry(): void;
  onDismiss(): void;
}) {
  return (
    <div
      data-testid="binaries-ready"
      className="flex items-center gap-2 bg-amber-500/10 px-4 py-2 text-sm text-amber-700 dark:text-amber-400"
    >
      <AlertTriangle aria-hidden className="h-4 w-4" />
      <span className="flex-1">{binariesReadyText}</span>
      <button
        type="button"
        disabled={applying}
        onClick={onRetry}
        className="rounded-md border border-amber-500/50 px-2 py-0.5 text-xs font-medium hover:bg-amber-500/10 disabled:opacity-50"
      >
        {applying ? "Applying..." : "Retry"}
      </button>
      <button type="button" aria-label="Dismiss" onClick={onDismiss} className="rounded p-0.5 hover:bg-subtle">
        <X aria-hidden className="h-3 w-3" />
      </button>
    </div>
  );
}
