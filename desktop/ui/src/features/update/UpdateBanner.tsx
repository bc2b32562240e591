import { Download, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { call, downloadAndInstallUpdate, type UpdateOffer } from "../../commands";
import { errorText } from "../../lib/errors";
import { downloadPercent } from "./progress";
import { logFailure } from "../../lib/log";

export const checkIntervalMs = 6 * 60 * 60 * 1000;
export const checkTimeoutMs = 30_000;

export function UpdateBanner() {
  const [version, setVersion] = useState("");
  const [update, setUpdate] = useState<UpdateOffer | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [installError, setInstallError] = useState<string | null>(null);
  // Read by the periodic check, which must see the current value.
  const installingRef = useRef(false);

  const check = useCallback(async () => {
    if (installingRef.current) return;
    setCheckError(null);
    setChecking(true);
    console.log("[Updater] Checking for updates...");
    try {
      const result = await call("plugin:updater|check", { timeout: checkTimeoutMs });
      console.log("[Updater] Check result:", result);
      if (result) {
        console.log("[Updater] Update available:", result.version);
        setUpdate(result);
        setDismissed(false);
      } else {
        console.log("[Updater] No update available");
      }
    } catch (e) {
      const text = errorText(e) || "unknown error";
      console.error("[Updater] Check failed:", text);
      setCheckError(text);
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    call("plugin:app|version")
      .then(setVersion)
      .catch((e) => logFailure("Reading the version", e));
    void check();
    const timer = window.setInterval(() => void check(), checkIntervalMs);
    return () => window.clearInterval(timer);
  }, [check]);

  async function install() {
    if (!update) return;
    installingRef.current = true;
    setInstalling(true);
    setInstallError(null);
    let total = 0;
    let received = 0;
    try {
      await downloadAndInstallUpdate(update.rid, (event) => {
        if (event.event === "Started") total = event.data.contentLength ?? 0;
        else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) setProgress(downloadPercent(received, total));
        }
      });
      await call("plugin:process|restart");
    } catch (e) {
      setInstallError(errorText(e));
      installingRef.current = false;
      setInstalling(false);
    }
  }

  if (!update || dismissed) {
    return (
      <div className="px-2 py-2 text-xs text-ink-tertiary" data-testid="update-banner">
        <div>v{version}</div>
        {checkError && (
          <div className="mt-1">
            <div className="text-danger">Update check failed: {checkError}</div>
            <button
              type="button"
              onClick={() => void check()}
              disabled={checking}
              className="mt-1 flex items-center gap-1 underline"
            >
              <RefreshCw aria-hidden className={`h-3 w-3 ${checking ? "animate-spin" : ""}`} />
              {checking ? "Retrying..." : "Retry"}
            </button>
          </div>
        )}
      </div>
    );
  }

  return (
    <div
      className="mx-2 my-2 rounded-md border border-accent/40 bg-accent/10 p-2 text-xs"
      data-testid="update-banner"
      role="region"
      aria-label="Update"
    >
      <div className="flex items-center gap-1.5 text-accent">
        <Download aria-hidden className="h-3.5 w-3.5" />
        <span className="flex-1">v{update.version} available</span>
        {!installing && (
          <button type="button" aria-label="Dismiss" onClick={() => setDismissed(true)} className="p-0.5">
            <X className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
      {installError && <div className="mt-1 text-danger">{installError}</div>}
      {installing ? (
        <div className="mt-2">
          <div className="h-1.5 overflow-hidden rounded bg-subtle">
            <div
              role="progressbar"
              aria-valuenow={progress}
              className="h-full bg-accent"
              style={{ width: `${progress}%` }}
            />
          </div>
          <div className="mt-1 text-ink-tertiary">{progress === 0 ? "Starting..." : `${progress}%`}</div>
        </div>
      ) : (
        <button
          type="button"
          onClick={() => void install()}
          className="mt-2 flex w-full items-center justify-center gap-1 rounded bg-accent px-2 py-1 font-semibold text-inset hover:bg-accent-dim"
        >
          <RefreshCw aria-hidden className="h-3 w-3" /> Update & Restart
        </button>
      )}
    </div>
  );
}
