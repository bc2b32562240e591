import { LogOut, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { call, failureText, type Account } from "../../commands";
import { ServerAddressField } from "../../components/ServerAddressField";
import { ServerTrustDialog } from "../../components/ServerTrustDialog";
import { Spinner } from "../../components/Spinner";
import { useServerTrust } from "../../components/serverTrust";
import { accountColor } from "../../lib/accountColor";
import { onAppEvent, type ReauthAccount } from "../../lib/appEvents";
import { errorCode } from "../../lib/errors";
import { buildServerUrl, parseServerAddress, splitHostPort, urlHost } from "../../lib/serverAddress";
import { digitsOf } from "../../lib/settingsFields";
import { logFailure } from "../../lib/log";

export const reauthText = "Session expired for this account. Enter the password to sign in again.";

interface Props {
  onAllSignedOut(): void;
  reload(): void;
}

function rowLabel(a: Account): string {
  const name = a.display_name || a.username;
  if (a.open_tabs <= 0) return name;
  return `${name} ${a.open_tabs} tab${a.open_tabs > 1 ? "s" : ""}`;
}

export function AccountSwitcher({ onAllSignedOut, reload }: Props) {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [dialog, setDialog] = useState<ReauthAccount | null>(null);
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const trust = useServerTrust({ variant: "switcher", setError, setBusy });

  const readAccounts = useCallback(() => {
    call("list_accounts")
      .then(setAccounts)
      .catch((e) => logFailure("Listing the accounts", e));
  }, []);

  const open = useCallback((account: ReauthAccount, message = "") => {
    setDialog(account);
    setPassword("");
    setError(message);
  }, []);

  useEffect(() => {
    readAccounts();
    const stopChanged = onAppEvent("accounts-changed", readAccounts);
    const stopReauth = onAppEvent("account-reauth-required", (e) =>
      open((e as CustomEvent<ReauthAccount>).detail, reauthText),
    );
    return () => {
      stopChanged();
      stopReauth();
    };
  }, [readAccounts, open]);

  async function select(a: Account) {
    if (a.active) return;
    if (!a.signed_in) return open({ serverUrl: a.server_url, username: a.username });
    try {
      await call("activate_account", { key: a.key });
      reload();
    } catch (e) {
      if (errorCode(e) === "ACCOUNT_REAUTH_REQUIRED") open({ serverUrl: a.server_url, username: a.username });
    }
  }

  async function signOut(a: Account) {
    try {
      await call("sign_out_account", { key: a.key });
      if (await call("check_auth")) reload();
      else onAllSignedOut();
    } catch (e) {
      console.error("sign_out_account failed:", failureText(e));
    }
  }

  async function forget(a: Account) {
    try {
      await call("forget_account", { key: a.key });
      readAccounts();
    } catch (e) {
      console.error("forget_account failed:", failureText(e));
    }
  }

  const url = dialog?.serverUrl ?? "";
  const shown = parseServerAddress(url);

  const login = async () => {
    if (!dialog) return;
    await call("login", { serverUrl: dialog.serverUrl, username: dialog.username, password });
    await call("restore_open_tabs").catch((e) => logFailure("Restoring the open workspaces", e));
    reload();
  };

  async function submit(e: FormEvent) {
    e.preventDefault();
    await trust.submit(url, login);
  }

  function close() {
    setDialog(null);
    setPassword("");
    setError("");
    trust.setPrompt(null);
  }

  const typeHost = (text: string) => {
    const parts = splitHostPort(text);
    setDialog((d) => d && { ...d, serverUrl: buildServerUrl(parts.host, parts.port ?? shown.port) });
  };
  const typePort = (text: string) =>
    setDialog((d) => d && { ...d, serverUrl: buildServerUrl(shown.host, digitsOf(text)) });

  return (
    <div className="mb-2">
      <div className="mb-1 px-2 text-[0.65rem] font-semibold uppercase tracking-wider text-ink-tertiary">Accounts</div>
      <ul className="max-h-[14rem] overflow-y-auto" aria-label="Accounts">
        {accounts.map((a) => {
          const where = urlHost(a.server_url);
          return (
            <li key={a.key} className="group relative">
              <button
                type="button"
                data-account={a.key}
                aria-current={a.active ? "true" : undefined}
                title={`${a.username} @ ${where}${a.signed_in ? "" : " (signed out)"}`}
                onClick={() => select(a)}
                className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm transition ${
                  a.active ? "glow-accent bg-accent/10 text-accent" : "hover:bg-subtle"
                } ${a.signed_in ? "" : "opacity-70 hover:opacity-100"}`}
              >
                <span
                  aria-hidden
                  className="h-2.5 w-2.5 shrink-0 rounded-full"
                  style={a.signed_in ? { background: accountColor(a.key) } : { border: "1.5px solid #6b7280" }}
                />
                <span className="min-w-0 flex-1">
                  <span className="block truncate">{rowLabel(a)}</span>
                  <span className="block truncate text-xs text-ink-tertiary">{where}</span>
                </span>
              </button>
              <button
                type="button"
                onClick={() => (a.signed_in ? signOut(a) : forget(a))}
                title={a.signed_in ? "Sign out this account" : "Forget this account"}
                aria-label={a.signed_in ? "Sign out this account" : "Forget this account"}
                className="absolute right-1 top-1/2 hidden -translate-y-1/2 rounded p-1 text-ink-tertiary hover:bg-danger/20 hover:text-danger group-hover:block"
              >
                {a.signed_in ? <LogOut className="h-3.5 w-3.5" /> : <Trash2 className="h-3.5 w-3.5" />}
              </button>
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        onClick={() => open({ serverUrl: "", username: "" })}
        className="mt-1 flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-sm text-ink-secondary hover:bg-subtle"
      >
        <Plus aria-hidden className="h-4 w-4" /> Add account
      </button>

      {dialog &&
        (trust.prompt ? (
          <ServerTrustDialog
            prompt={trust.prompt}
            variant="switcher"
            busy={busy}
            onAccept={() => trust.accept(url, login)}
            onCancel={trust.cancel}
          />
        ) : (
          <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4">
            <form
              role="dialog"
              aria-modal="true"
              aria-labelledby="add-account-title"
              onSubmit={submit}
              className="w-full max-w-[28rem] space-y-4 rounded-lg border border-border-subtle bg-surface p-6"
            >
              <h2 id="add-account-title" className="text-lg font-semibold">
                Add account
              </h2>
              {error && (
                <div role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
                  {error}
                </div>
              )}
              <label className="block">
                <span className="mb-1 block text-sm font-medium">Server address</span>
                <ServerAddressField
                  host={shown.host}
                  port={shown.port}
                  onHost={typeHost}
                  onPort={typePort}
                  portLabel="Port"
                  required
                />
              </label>
              <label className="block">
                <span className="mb-1 block text-sm font-medium">Username</span>
                <input
                  name="username"
                  className="w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none"
                  value={dialog.username}
                  onChange={(e) => setDialog({ ...dialog, username: e.target.value })}
                  required
                />
              </label>
              <label className="block">
                <span className="mb-1 block text-sm font-medium">Password</span>
                <input
                  name="password"
                  type="password"
                  className="w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  required
                  autoFocus
                />
              </label>
              <div className="flex justify-end gap-2">
                <button
                  type="button"
                  disabled={busy}
                  onClick={close}
                  className="rounded-md border border-border px-4 py-2 text-sm hover:bg-subtle"
                >
                  Cancel
                </button>
                <button
                  type="submit"
                  disabled={busy}
                  className="flex items-center gap-2 rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50"
                >
                  {busy && <Spinner />}
                  Sign in
                </button>
              </div>
            </form>
          </div>
        ))}
    </div>
  );
}
