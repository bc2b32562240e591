import { useEffect, useState, type FormEvent } from "react";
import { call } from "../../commands";
import { ServerAddressField } from "../../components/ServerAddressField";
import { ServerTrustDialog } from "../../components/ServerTrustDialog";
import { Spinner } from "../../components/Spinner";
import { useServerTrust } from "../../components/serverTrust";
import { buildServerUrl, defaultServerPort, parseServerAddress, splitHostPort } from "../../lib/serverAddress";
import { digitsOf } from "../../lib/settingsFields";
import { logFailure } from "../../lib/log";

interface Props {
  onLogin(): void;
  expiredMessage: string;
}

export function LoginScreen({ onLogin, expiredMessage }: Props) {
  const [host, setHost] = useState("");
  const [port, setPort] = useState(defaultServerPort);
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const trust = useServerTrust({ variant: "signin", setError, setBusy });
  const url = buildServerUrl(host, port);

  useEffect(() => {
    let live = true;
    call("get_settings")
      .then((s) => {
        if (!live) return;
        if (s.default_server_url) {
          const parts = parseServerAddress(s.default_server_url);
          setHost(parts.host);
          setPort(parts.port);
        }
        if (s.default_username) setUsername(s.default_username);
      })
      .catch((e) => logFailure("Reading the settings", e));
    return () => {
      live = false;
    };
  }, []);

  function typeHost(text: string) {
    const parts = splitHostPort(text);
    setHost(parts.host);
    if (parts.port !== undefined) setPort(parts.port);
  }

  const login = async () => {
    await call("login", { serverUrl: url, username, password });
    onLogin();
  };

  async function submit(e: FormEvent) {
    e.preventDefault();
    await trust.submit(url, login);
  }

  return (
    <main className="flex min-h-screen items-center justify-center bg-base p-4">
      <div className="w-full max-w-[28rem]">
        <div className="mb-6 flex flex-col items-center text-center">
          <img src="/quarvane-logo.svg" alt="Quarvane" className="mb-4 h-16 w-16" />
          <h1 className="text-2xl font-semibold">Welcome to Quarvane</h1>
          <p className="text-sm text-ink-secondary">Sign in to your account</p>
        </div>
        <form onSubmit={submit} className="space-y-4 rounded-lg border border-border-subtle bg-surface p-6">
          {error ? (
            <div role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
              {error}
            </div>
          ) : (
            expiredMessage && (
              <div role="status" className="rounded-md border border-warning/40 bg-warning/10 p-3 text-sm text-warning">
                {expiredMessage}
              </div>
            )
          )}
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Server address</span>
            <ServerAddressField
              host={host}
              port={port}
              onHost={typeHost}
              onPort={(t) => setPort(digitsOf(t))}
              portLabel="Port"
              required
            />
            <span className="mt-1 block text-xs text-ink-tertiary">
              {`HTTPS is required. Default port ${defaultServerPort}; change it only if your admin runs the server on another port.`}
            </span>
          </label>
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Username</span>
            <input
              name="username"
              className="w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              autoCapitalize="off"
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
            />
          </label>
          <button
            type="submit"
            disabled={busy}
            className="flex w-full items-center justify-center gap-2 rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50"
          >
            {busy ? (
              <>
                <Spinner /> Signing in...
              </>
            ) : (
              "Sign in"
            )}
          </button>
        </form>
      </div>
      {trust.prompt && (
        <ServerTrustDialog
          prompt={trust.prompt}
          variant="signin"
          busy={busy}
          onAccept={() => trust.accept(url, login)}
          onCancel={trust.cancel}
        />
      )}
    </main>
  );
}
