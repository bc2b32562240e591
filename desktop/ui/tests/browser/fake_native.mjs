// Scripted answers standing in for the native core. A test passes what
// differs from a signed-in ordinary user; a function answer is called with
// the arguments (and may throw reject(...)), anything else is the result.
import { reject } from "./harness.mjs";

export const user = (role = "user", extra = {}) => ({
  id: 1,
  username: "ada",
  email: "ada@example.com",
  role,
  must_change_password: false,
  ...extra,
});

export const settings = (extra = {}) => ({
  default_server_url: "",
  default_username: "",
  theme: "dark",
  show_hidden_files: false,
  auto_sync_interval: 0,
  default_repos_path: "/home/ada/projects",
  parallel_uploads: 8,
  ...extra,
});

export const fingerprint = Array.from({ length: 32 }, (_, i) => i.toString(16).padStart(2, "0")).join(":");
export const serverInfo = (extra = {}) => ({
  host: "10.0.0.5:8443",
  fingerprint_from_handshake: fingerprint,
  server_version: "2.4.0",
  server_tls_mode: "self_signed",
  server_reported_fingerprint: fingerprint,
  ...extra,
});

// A server administrator's administration frame with one project, an
// audit log of 100,000 entries and no update: what the admin tables stand in.
export const adminFrame = () => ({
  get_current_user: user("admin"),
  admin_list_repositories: [{ id: 5, name: "Game", description: null, storage_path: "", is_active: true }],
  admin_get_stats: {},
  admin_list_audit_log: { items: [], total: 100_000, page: 1, per_page: 30 },
  check_server_update: {
    current: "1.4.0",
    latest: "1.4.0",
    update_available: false,
    status: null,
    check_failed: false,
  },
});

export function fakeNative(overrides = {}) {
  let nextEvent = 1;
  const answers = {
    get_settings: () => settings(),
    check_auth: true,
    try_restore_auth: null,
    get_current_user: () => user(),
    restore_open_tabs: { tabs: [], active_tab_id: null, active_account: null },
    list_accounts: [],
    "plugin:app|version": "1.6.86",
    "plugin:updater|check": null,
    "plugin:event|listen": () => nextEvent++,
    "plugin:event|unlisten": null,
    ...overrides,
  };
  return async (cmd, args, page) => {
    if (!(cmd in answers)) throw reject(`Command ${cmd} not found`);
    const a = answers[cmd];
    return typeof a === "function" ? a(args, page) : a;
  };
}
