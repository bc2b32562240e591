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

// Every open workspace tab of every account, and which one the native side
// has open.
export interface OpenTabs {
  tabs: WorkspaceRecord[];
  active_tab_id: string | null;
  active_account: string | null;
}

// A repository on the server (the open-repository dialog's cards).
export interface RepositoryInfo {
  id: string;
  name: string;
  description?: string | null;
  created_at?: string | null;
}

// One file of the open workspace: the server's list and locks merged with
// the local scan.
export interface FileStatus {
  path: string;
  status: string;
  sync_status: string;
  is_locked: boolean;
  locked_by: string | null;
  version: number;
  modified: boolean;
  file_size: number | null;
  last_modified: string | null;
}

export interface LockRecord {
  path: string;
  locked_by: string;
  acquired_at: string;
  expires_at: string;
  is_owned: boolean;
}

export interface HistoryFile {
  path: string;
  revision_number: number;
  file_size: number;
  is_delete?: boolean;
}

export interface HistoryEntry {
  commit_hash: string;
  message: string;
  author: string;
  created_at: string;
  files: HistoryFile[];
}

export interface Changelist {
  id: number;
  name: string;
  description: string;
  files: string[];
}

export interface SyncResult {
  downloaded: number;
  skipped: number;
  total_server_files: number;
  downloaded_paths: string[];
  removed: number;
}

// Payloads of the native transfer events.
export interface UploadProgress {
  workspace_id?: string;
  phase: string;
  current_file: string;
  current_file_index: number;
  total_files: number;
  bytes_uploaded: number;
  total_bytes: number;
  speed_bytes_per_sec: number;
  eta_seconds: number;
  active_uploads: number;
  current_concurrency: number;
}

export interface DownloadProgress {
  phase: string;
  current_file: string;
  current_file_index: number;
  total_files: number;
  bytes_downloaded: number;
  total_bytes: number;
  speed_bytes_per_sec: number;
  eta_seconds: number;
}

// A revision's text as the timeline reads it: null for a binary or one cut.
export interface RevisionContent {
  text: string | null;
  size: number;
  is_binary: boolean;
  too_large: boolean;
}

// "commit-download-progress": the files of a commit restore.
export interface CommitDownloadProgress {
  current: number;
  total: number;
  path: string;
  done: boolean;
}

export interface NotificationInfo {
  id: number;
  message: string;
  event_type: string;
  created_at: string;
  is_read?: boolean;
}

export interface TaskCard {
  id: number;
  title: string;
}

export interface Board {
  columns: unknown[];
  tasks: TaskCard[];
}

export interface CommitTemplate {
  name: string;
  template: string;
  required: boolean;
}

export interface SimpleUser {
  id: number;
  username: string;
}

export interface CommentInfo {
  id: number;
  parent_id: number | null;
  author_name: string;
  body: string;
  created_at: string;
  commit_hash?: string;
  file_path?: string | null;
}
