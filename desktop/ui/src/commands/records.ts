// Records the native side answers with; fields keep their snake_case names.

export interface CurrentUser {
  id: string | number;
  username: string;
  email: string;
  role: string;
  must_change_password: boolean;
}

export interface Settings {
  default_server_url: string;
  default_username: string;
  theme: Theme;
  show_hidden_files: boolean;
  auto_sync_interval: number;
  default_repos_path: string;
  parallel_uploads: number;
}

export type Theme = "system" | "light" | "dark";

export interface ServerInfo {
  host: string;
  fingerprint_from_handshake: string;
  server_version: string;
  server_tls_mode: string;
  server_reported_fingerprint: string;
}

export interface Account {
  key: string;
  server_url: string;
  username: string;
  display_name: string;
  signed_in: boolean;
  active: boolean;
  open_tabs: number;
}

export interface WorkspaceRecord {
  workspace_id: string;
  account_key: string;
  workspace_name: string;
  id: string;
  name: string;
  server_url: string;
  local_path: string;
  last_synced: string | null;
  last_synced_revision: number | null;
}

export interface TrustedServer {
  host: string;
  fingerprint: string;
}

// What the updater's check offers.
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}
