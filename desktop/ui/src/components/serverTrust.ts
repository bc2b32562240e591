// The sign-in road both sign-in forms share: a refused pin turns into the
// trust question, an accepted question into a pin and a second attempt.
import { useState } from "react";
import { call, failureText } from "../commands";
import { carriesUserInfo, userInfoRefusedText } from "../lib/serverAddress";
import type { TrustPrompt, TrustVariant } from "./ServerTrustDialog";
import { trustTexts } from "./ServerTrustDialog";

export const cancelledTrustText = "Connection cancelled. The server's fingerprint was not trusted.";

// What a refused sign-in's text says about the pin, when it says anything.
export function pinningFailure(text: string): { kind: TrustPrompt["kind"]; previous?: string } | null {
  if (text.includes("quarvane-pinning: NO_PIN")) return { kind: "first_connect" };
  if (!text.includes("quarvane-pinning: FINGERPRINT_MISMATCH")) return null;
  const m = /expected=([0-9a-f:]+)/.exec(text);
  return m ? { kind: "mismatch", previous: m[1] } : { kind: "mismatch" };
}

interface Options {
  variant: TrustVariant;
  setError(text: string): void;
  setBusy(busy: boolean): void;
}

export function useServerTrust({ variant, setError, setBusy }: Options) {
  const [prompt, setPrompt] = useState<TrustPrompt | null>(null);
  const texts = trustTexts[variant];

  // The failure of a sign-in at `url`: either the question, or a red line.
  async function onLoginFailure(url: string, error: unknown): Promise<void> {
    const text = failureText(error);
    const pin = pinningFailure(text);
    if (!pin) return setError(text);
    try {
      const info = await call("fetch_server_fingerprint", { url });
      setPrompt({ ...pin, info });
    } catch (e) {
      setError(pin.kind === "first_connect" ? texts.fetchFailedFirst + failureText(e) : texts.fetchFailedMismatch);
    }
  }

  // Pins what the handshake showed, then `login` once more; a second refusal
  // is shown as it is, with no new question.
  async function accept(url: string, login: () => Promise<void>): Promise<void> {
    if (!prompt) return;
    setBusy(true);
    setError("");
    try {
      if (prompt.kind === "mismatch") await call("untrust_server", { url });
      await call("trust_server", { url, fingerprint: prompt.info.fingerprint_from_handshake });
      setPrompt(null);
      await login();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  }

  // A sign-in at `url` from a form: busy while `login` runs, its failure
  // shown or turned into the question.
  async function submit(url: string, login: () => Promise<void>): Promise<void> {
    if (carriesUserInfo(url)) return setError(userInfoRefusedText);
    setError("");
    setBusy(true);
    try {
      await login();
    } catch (err) {
      await onLoginFailure(url, err);
    } finally {
      setBusy(false);
    }
  }

  function cancel(): void {
    setPrompt(null);
    setError(cancelledTrustText);
  }

  return { prompt, setPrompt, accept, submit, cancel };
}
