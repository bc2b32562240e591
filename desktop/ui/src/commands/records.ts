// Records the native side answers with; fields keep their snake_case names.

export interface CurrentUser {
  id: string;
  username: string;
  email: string | null;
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
  server_reported_fingerprint: string | null;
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
  // The user's lock, which this workspace kept when it checked the file in.
  lock_kept: boolean;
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
  failed: number;
  failures: string[];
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

// Administration records.
export interface AdminUserInfo {
  id: number;
  username: string;
  email: string;
  role: string;
  is_active: boolean;
  created_at: string;
  last_login_at: string | null;
}

export interface GroupInfo {
  id: number;
  name: string;
  description: string | null;
  member_count: number;
  created_at: string;
  updated_at: string;
}

export interface GroupMemberInfo {
  user_id: number;
  username: string;
  email: string;
  role: string;
  added_at: string;
}

// A file the server holds for a repository, deleted ones included on request.
export interface RepoFileInfo {
  id: number;
  path: string;
  current_revision: number | null;
  file_size: number;
  is_deleted: boolean;
  created_at: string;
  updated_at: string;
}

// What an obliteration removed, summed over its batches.
export interface ObliterateResult {
  files_deleted: number;
  revisions_deleted: number;
  chunks_deleted: number;
}

// The payload of "obliterate-progress", sent before each batch and once after the last.
export interface ObliterateProgress extends ObliterateResult {
  batch: number;
  total_batches: number;
  files_processed: number;
  total_files: number;
}

// A path rule of a repository, for one group or one user.
export interface PermissionInfo {
  id: number;
  repository_id: number;
  user_id: number | null;
  username: string | null;
  group_id: number | null;
  group_name: string | null;
  path_pattern: string;
  permission_level: string;
  priority: number;
  created_at: string;
}

export interface TestPermissionResult {
  user_id: number;
  username: string;
  path: string;
  effective_permission: string;
  matched_rule_id: number | null;
  matched_pattern: string | null;
  source: string;
}

export interface ProjectAdminInfo {
  user_id: number;
  username: string;
  repository_id: number;
  repository_name: string;
  granted_by_username: string | null;
  created_at: string;
}

export interface BuildAccessInfo {
  id: number;
  repository_id: number;
  user_id: number | null;
  username: string | null;
  group_id: number | null;
  group_name: string | null;
  granted_by_username: string | null;
  created_at: string;
}

export interface GroupWithMembers {
  id: number;
  name: string;
  description: string | null;
  created_at: string;
  updated_at: string;
  members: GroupMemberInfo[];
}

export interface AdminRepoInfo {
  id: number;
  name: string;
  description: string | null;
  storage_path: string;
  is_active: boolean;
  created_at: string;
  updated_at: string;
}

export interface AdminLockInfo {
  id: string;
  file_id: number;
  file_path: string;
  repository_id: number;
  repository_name: string;
  user_id: number;
  username: string;
  acquired_at: string;
  expires_at: string;
}

export interface AuditEntry {
  id: number;
  user_id: number | null;
  username: string | null;
  action: string;
  entity_type: string;
  entity_id: number | null;
  details: unknown;
  created_at: string;
}

export interface PaginatedAudit {
  items: AuditEntry[];
  total: number;
  page: number;
  per_page: number;
}

// Server-wide counters. The server owns their shape; every number may be
// missing.
export interface ServerStats {
  users?: { active?: number; total?: number; admins?: number };
  repositories?: { active?: number; total?: number };
  files?: { total?: number; with_revisions?: number };
  locks?: { active?: number; expired_today?: number };
  storage?: {
    total_size_bytes?: number;
    total_chunks?: number;
    deduplicated_bytes?: number;
    disk_total_bytes?: number;
    disk_free_bytes?: number;
  };
}

export interface ServerUpdateCheck {
  current: string;
  latest: string;
  update_available: boolean;
  status: string | null;
  check_failed: boolean;
}

export interface NotificationSettings {
  repository_id: number;
  discord_webhook_url: string | null;
}

export interface DistributionLinkInfo {
  id: number;
  source_repo_id: number;
  source_repo_name: string;
  target_repo_id: number;
  target_repo_name: string;
  path_patterns: string[];
  is_active: boolean;
  created_by: string;
  created_at: string;
  updated_at: string;
  last_publish_at: string | null;
}

export interface PublishDistResult {
  source_files_found: number;
  files_updated: number;
  files_skipped_locked: number;
  files_unchanged: number;
  commit_hash: string;
}

export interface PendingDistFile {
  path: string;
  source_revision: number;
  source_hash: string;
  target_hash: string | null;
  status: string;
}

export interface DistributionStatusInfo {
  pending_files: PendingDistFile[];
  total_pending: number;
}

export interface DistHistoryEntry {
  id: number;
  commit_hash: string;
  files_updated: number;
  files_skipped: number;
  published_by: string;
  created_at: string;
}
// The task board of a project.
export interface TaskUser {
  id: number;
  username: string;
}

export interface TaskColumnInfo {
  id: number;
  name: string;
  position: number;
  is_review_target: boolean;
  is_done: boolean;
}

export interface TaskCardInfo {
  id: number;
  column_id: number | null;
  title: string;
  description?: string | null;
  priority: string;
  labels: string[];
  due_date?: string | null;
  origin?: string | null;
  assignees: TaskUser[];
  asset_links: string[];
  commit_links: string[];
  comment_count: number;
  cover_attachment_id: number | null;
}

export interface BoardInfo {
  columns: TaskColumnInfo[];
  tasks: TaskCardInfo[];
}

export interface TaskCommentInfo {
  id: number;
  author_name: string;
  body: string;
  created_at?: string;
}

export interface AttachmentInfo {
  id: number;
  filename: string;
  mime: string;
  is_cover: boolean;
  size?: number;
}

// The activity of a repository.
export interface ActivityCommit {
  commit_hash: string;
  username: string;
  message: string;
  file_count: number;
  created_at: string;
  files?: string[];
}

export interface ActivityDashboard {
  recent_checkins: Omit<ActivityCommit, "files">[];
  active_locks: unknown[];
  active_users: unknown[];
}

export interface HeatmapEntry {
  path_prefix: string;
  change_count: number;
}

export interface CalendarEntry {
  date: string;
  count: number;
}

export interface SimpleUserInfo {
  id: number;
  username: string;
}

export interface TimelineResponse {
  commits: ActivityCommit[];
  total: number;
  page_size: number;
}

export interface WatchEntry {
  id: number;
  path_pattern: string;
  notify_on: string[];
  created_at: string;
}

// Published game builds.
export interface ProjectWithBuildsInfo {
  repo_id: number;
  repo_name: string;
  latest_version: string;
  latest_platform: string;
  latest_config: string;
  total_size: number;
  release_notes: string | null;
  published_at: string;
}

export interface BuildInfo {
  id: number;
  version: string;
  config: string;
  platform: string;
  total_size: number;
  file_count: number;
  release_notes: string | null;
  created_at: string;
}

export interface BuildManifest {
  files: { path: string; size: number }[];
  executable_path: string | null;
}

export interface BuildDownloadProgress {
  bytes_processed: number;
  total_bytes: number;
}

export interface RevisionContent {
  text: string | null;
  size: number;
  is_binary: boolean;
  too_large: boolean;
}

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

export interface CommitTemplate {
  name: string;
  template: string;
  required: boolean;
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

export interface ValidationRule {
  id: number;
  repository_id: number;
  rule_key: string;
  enabled: boolean;
  severity: string;
  config: unknown;
  description: string;
  created_at: string;
  updated_at: string;
}

export interface WebhookInfo {
  id: number;
  repository_id: number;
  name: string;
  url: string;
  webhook_type: string;
  events: string[];
  enabled: boolean;
  headers: unknown;
  template: unknown;
  created_by: number | null;
  created_at: string;
  updated_at: string;
}

export interface UserBreakdown {
  username: string;
  commits: number;
  files_modified: number;
  active_locks: number;
}

export interface LeadDashboard {
  wip_count: number;
  commits_this_week: number;
  active_users: number;
  member_count: number;
  active_locks: number;
  per_user: UserBreakdown[];
}

export interface LargestFile {
  path: string;
  size_bytes: number;
  revision_count: number;
}

export interface GrowthEntry {
  date: string;
  cumulative_size: number;
  revision_count: number;
}

export interface StorageMetrics {
  total_size_bytes: number;
  compressed_size_bytes: number;
  dedup_ratio: number | null;
  total_files: number;
  total_revisions: number;
  total_chunks: number;
  largest_files: LargestFile[];
  growth_trend: GrowthEntry[];
}

export interface GcResult {
  revisions_deleted: number;
  revision_chunks_deleted?: number;
  orphan_chunks_deleted: number;
  files_scanned: number;
  phantom_files_deleted?: number | null;
}

// The Unreal project of the open workspace, as detection finds it.
// `engine_path` is empty (or absent) while no engine installation is known;
// an `engine_association` starting with "{" names a source-built engine.
export interface UnrealProjectInfo {
  project_name: string;
  uproject_path: string;
  is_cpp: boolean;
  engine_association: string;
  engine_path?: string | null;
}

// The engine plug-in's state in the project, as `ensure_ue_plugin` reports it.
export type PluginAction =
  | "installed"
  | "updated"
  | "upgraded_ue"
  | "up_to_date"
  | "update_available"
  | "upgrade_ue_available"
  | "needs_ue_closed"
  | "needs_engine_path"
  | "unavailable";

export interface PluginStatus {
  action: PluginAction | string;
  ue_version: string;
  plugin_version: string | null;
  message: string;
}

export type PackageConfig = "DebugGame" | "Development" | "Shipping";

export interface PublishBuildResult {
  build_id: number;
  version: string;
  platform: string;
  file_count: number;
  total_size: number;
}

// What `try_install_editor_binaries` did with the published editor binaries.
export type BinariesInstallStatus =
  | "installed"
  | "up_to_date"
  | "needs_ue_closed"
  | "not_available"
  | "stale"
  | "engine_mismatch"
  | "local_code_changes"
  | "error";

export interface BinariesInstallResult {
  status: BinariesInstallStatus | string;
  commit_hash: string | null;
  message: string | null;
}

// "ue-build-output": one line of an engine tool ("stdout"/"stderr"), or the
// run's end: "exit" with the exit code as decimal text, or "cancelled".
export interface UeBuildOutput {
  stream: "stdout" | "stderr" | "exit" | "cancelled";
  data: string;
}

// "publish-build-progress"; `current_file_index` counts from 0.
export interface PublishBuildProgress {
  phase: "scanning" | "hashing" | "uploading" | "publishing" | string;
  current_file: string;
  current_file_index: number;
  total_files: number;
  bytes_processed: number;
  total_bytes: number;
}

// "binaries-upload-progress" and "binaries-install-progress".
export interface BinariesProgress {
  phase: string;
  current: number;
  total: number;
}

// "binaries-upload-failed".
export interface BinariesUploadFailed {
  message: string;
}
