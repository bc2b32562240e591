import { FolderOpen, Save } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { call, failureText, openDialog, type Settings, type Theme } from "../../commands";
import { ServerAddressField } from "../../components/ServerAddressField";
import { CentredSpinner, Spinner } from "../../components/Spinner";
import { carriesUserInfo, parseServerAddress, userInfoRefusedText } from "../../lib/serverAddress";
import {
  autoSyncFromText,
  parallelUploadsFromText,
  urlFromTypedHost,
  urlFromTypedPort,
} from "../../lib/settingsFields";
import { applyTheme } from "../../lib/theme";

type Message = { ok: boolean; text: string } | null;

const input = "w-full rounded-md border border-border bg-base px-3 py-2 text-sm focus:border-accent focus:outline-none";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-4 border-b border-border-subtle p-6 last:border-b-0">
      <h2 className="text-sm font-semibold uppercase tracking-wider text-ink-secondary">{title}</h2>
      {children}
    </section>
  );
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="block">
      <span className="mb-1 block text-sm font-medium">{label}</span>
      {children}
      {hint && <span className="mt-1 block text-xs text-ink-tertiary">{hint}</span>}
    </label>
  );
}

export function SettingsScreen() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<Message>(null);

  useEffect(() => {
    let live = true;
    call("get_settings")
      .then((s) => live && setSettings(s))
      .catch((e) => console.error("Failed to load settings:", e));
    return () => {
      live = false;
    };
  }, []);

  if (!settings) return <CentredSpinner />;
  const edit = (change: Partial<Settings>) => setSettings({ ...settings, ...change });
  const address = parseServerAddress(settings.default_server_url);

  async function save() {
    if (!settings) return;
    // The sign-in form starts from this address: one naming a user is not kept.
    if (carriesUserInfo(settings.default_server_url)) return setMessage({ ok: false, text: userInfoRefusedText });
    setSaving(true);
    setMessage(null);
    try {
      await call("save_settings", { settings });
      setMessage({ ok: true, text: "Settings saved successfully" });
    } catch (e) {
      setMessage({ ok: false, text: failureText(e) });
    } finally {
      setSaving(false);
    }
  }

  async function pickFolder() {
    try {
      const folder = await openDialog({ directory: true, multiple: false, title: "Select Default Repository Folder" });
      if (typeof folder === "string") setSettings((s) => s && { ...s, default_repos_path: folder });
    } catch (e) {
      console.error("Failed to select folder:", e);
    }
  }

  function chooseTheme(theme: Theme) {
    edit({ theme });
    applyTheme(theme);
  }

  return (
    <div className="mx-auto max-w-[42rem] p-6">
      <div className="mb-4 flex items-center justify-between">
        <h1 className="text-2xl font-semibold">Settings</h1>
        <button
          type="button"
          onClick={() => void save()}
          disabled={saving}
          className="flex items-center gap-2 rounded-md bg-accent px-4 py-2 text-sm font-semibold text-inset hover:bg-accent-dim disabled:opacity-50"
        >
          {saving ? <Spinner /> : <Save aria-hidden className="h-4 w-4" />}
          Save
        </button>
      </div>
      {message && (
        <div
          role={message.ok ? "status" : "alert"}
          className={`mb-4 rounded-md border p-3 text-sm ${
            message.ok ? "border-success/40 bg-success/10 text-success" : "border-danger/40 bg-danger/10 text-danger"
          }`}
        >
          {message.text}
        </div>
      )}
      <div className="rounded-lg border border-border-subtle bg-surface">
        <Section title="Connection">
          <Field label="Default Server address">
            <ServerAddressField
              host={address.host}
              port={address.port}
              onHost={(t) => edit({ default_server_url: urlFromTypedHost(settings.default_server_url, t) })}
              onPort={(t) => edit({ default_server_url: urlFromTypedPort(settings.default_server_url, t) })}
              portLabel="Default port"
            />
          </Field>
          <Field label="Default Username">
            <input
              name="default_username"
              className={input}
              value={settings.default_username}
              onChange={(e) => edit({ default_username: e.target.value })}
            />
          </Field>
        </Section>
        <Section title="Storage">
          <Field label="Default Repository Path">
            <div className="flex gap-2">
              <input
                name="default_repos_path"
                className={input}
                value={settings.default_repos_path}
                onChange={(e) => edit({ default_repos_path: e.target.value })}
              />
              <button
                type="button"
                aria-label="Select Default Repository Folder"
                onClick={() => void pickFolder()}
                className="rounded-md border border-border px-3 hover:bg-subtle"
              >
                <FolderOpen className="h-4 w-4" />
              </button>
            </div>
          </Field>
        </Section>
        <Section title="Appearance">
          <Field label="Theme">
            <select
              name="theme"
              className={input}
              value={settings.theme}
              onChange={(e) => chooseTheme(e.target.value as Theme)}
            >
              <option value="system">System</option>
              <option value="light">Light</option>
              <option value="dark">Dark</option>
            </select>
          </Field>
          <label className="flex items-center gap-2 text-sm">
            <input
              name="show_hidden_files"
              type="checkbox"
              checked={settings.show_hidden_files}
              onChange={(e) => edit({ show_hidden_files: e.target.checked })}
            />
            Show hidden files
          </label>
        </Section>
        <Section title="Synchronization">
          <Field label="Auto-sync Interval (seconds)" hint="Set to 0 to disable auto-sync">
            <input
              name="auto_sync_interval"
              type="number"
              min={0}
              step={60}
              className={input}
              value={settings.auto_sync_interval}
              onChange={(e) => edit({ auto_sync_interval: autoSyncFromText(e.target.value) })}
            />
          </Field>
          <Field
            label="Parallel Uploads"
            hint="Maximum simultaneous chunk uploads (1-32). Upload speed is automatically optimized."
          >
            <input
              name="parallel_uploads"
              type="number"
              min={1}
              max={32}
              className={input}
              value={settings.parallel_uploads}
              onChange={(e) => edit({ parallel_uploads: parallelUploadsFromText(e.target.value) })}
            />
          </Field>
        </Section>
      </div>
    </div>
  );
}
