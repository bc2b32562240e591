// The question asked when a server's certificate is not pinned, or no longer
// matches its pin. Only the fingerprint this connection saw in its handshake
// is offered: what a server says about itself proves nothing.
import type { ReactNode } from "react";
import type { ServerInfo } from "../commands";
import { Spinner } from "./Spinner";

export type TrustKind = "first_connect" | "mismatch";

export interface TrustPrompt {
  kind: TrustKind;
  info: ServerInfo;
  previous?: string; // the earlier pin, for a mismatch whose text named it
}

export type TrustVariant = "signin" | "switcher";

const mono = (text: string, signin: boolean) => (signin ? <span className="font-mono">{text}</span> : text);

export const trustTexts = {
  signin: {
    firstText: (host: string): ReactNode => (
      <>
        This is the first time you connect to {mono(host, true)}. Your administrator should have given you the
        server&apos;s fingerprint out-of-band. Compare it to the value below before trusting.
      </>
    ),
    mismatchText: (host: string): ReactNode => (
      <>
        The fingerprint of {mono(host, true)} has changed since you first trusted it. This is either a legitimate cert
        rotation (admin reinstalled the server) or a Man-In-The-Middle attack. Confirm with your admin before you
        proceed.
      </>
    ),
    noFingerprint: "(no fingerprint reported by /api/server-info)",
    fetchFailedFirst: "Could not reach server to fetch its fingerprint: ",
    fetchFailedMismatch:
      "Server identity changed. Cannot verify the new fingerprint -- contact your admin before proceeding.",
    width: "max-w-[32rem]",
  },
  switcher: {
    firstText: (host: string): ReactNode =>
      `First connection to ${host}. Compare the fingerprint below with the value your admin gave you.`,
    mismatchText: (): ReactNode =>
      "The fingerprint changed since you first trusted this server. This is either a legitimate cert rotation or a Man-In-The-Middle attack - confirm with your admin before proceeding.",
    noFingerprint: "(no fingerprint reported)",
    fetchFailedFirst: "Could not fetch the server fingerprint: ",
    fetchFailedMismatch: "Server identity changed. Cannot verify the new fingerprint - contact your admin.",
    width: "max-w-[28rem]",
  },
} as const;

interface Props {
  prompt: TrustPrompt;
  variant: TrustVariant;
  busy: boolean;
  onAccept(): void;
  onCancel(): void;
}

export function ServerTrustDialog({ prompt, variant, busy, onAccept, onCancel }: Props) {
  const t = trustTexts[variant];
  const mismatch = prompt.kind === "mismatch";
  const fingerprint = prompt.info.fingerprint_from_handshake;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="trust-title"
        className={`w-full ${t.width} rounded-lg border border-border-subtle bg-surface p-6 shadow-xl`}
      >
        <h2 id="trust-title" className={`mb-3 text-lg font-semibold ${mismatch ? "text-danger" : ""}`}>
          {mismatch ? "Server identity changed" : "Verify server identity"}
        </h2>
        <p className="mb-4 text-sm text-ink-secondary">
          {mismatch ? t.mismatchText(prompt.info.host) : t.firstText(prompt.info.host)}
        </p>
        {mismatch && prompt.previous && (
          <div className="mb-3">
            <div className="mb-1 text-xs text-ink-tertiary">Previously trusted:</div>
            <div data-testid="previous-fingerprint" className="break-all rounded bg-subtle p-2 font-mono text-xs">
              {prompt.previous}
            </div>
          </div>
        )}
        <div className="mb-3">
          <div className="mb-1 text-xs text-ink-tertiary">New fingerprint (SHA-256):</div>
          <div data-testid="new-fingerprint" className="break-all rounded bg-subtle p-2 font-mono text-xs">
            {fingerprint || t.noFingerprint}
          </div>
        </div>
        <p className="mb-5 text-xs text-ink-tertiary">
          Server version: {prompt.info.server_version} · TLS mode: {prompt.info.server_tls_mode}
        </p>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle"
            disabled={busy}
            onClick={onCancel}
          >
            Cancel
          </button>
          <button
            type="button"
            className={`flex min-w-32 items-center justify-center rounded-md px-4 py-2 text-sm font-medium text-white disabled:opacity-50 ${
              mismatch ? "bg-red-600 hover:bg-red-700" : "bg-blue-600 hover:bg-blue-700"
            }`}
            disabled={busy || fingerprint === ""}
            onClick={onAccept}
          >
            {busy ? <Spinner /> : mismatch ? "Trust new fingerprint" : "Trust this server"}
          </button>
        </div>
      </div>
    </div>
  );
}
