// Every command the page calls, with its argument and result types. Screens
// call through `call`, never with a bare name, so a command renamed on the
// native side is caught by the table's test, not by a user.
import type {
  Account,
  AdminLockInfo,
  AdminRepoInfo,
  AdminUserInfo,
  NotificationSettings,
  ServerStats,
  ServerUpdateCheck,
  ActivityDashboard,
  AttachmentInfo,
  BoardInfo,
  BuildAccessInfo,
  BuildInfo,
  BuildManifest,
  CalendarEntry,
  HeatmapEntry,
  ProjectWithBuildsInfo,
  SimpleUserInfo,
  TaskCardInfo,
  TaskColumnInfo,
  TaskCommentInfo,
  TaskUser,
  TimelineResponse,
  WatchEntry,
  CommentInfo,
  BinariesInstallResult,
  CommitTemplate,
  NotificationInfo,
  PackageConfig,
  PluginStatus,
  PublishBuildResult,
  UnrealProjectInfo,
  RevisionContent,
  Changelist,
  DistHistoryEntry,
  DistributionLinkInfo,
  DistributionStatusInfo,
  CurrentUser,
  FileStatus,
  GcResult,
  LeadDashboard,
  StorageMetrics,
  ValidationRule,
  WebhookInfo,
  GroupInfo,
  GroupMemberInfo,
  GroupWithMembers,
  HistoryEntry,
  LockRecord,
  ObliterateResult,
  OpenTabs,
  PublishDistResult,
  PaginatedAudit,
  PermissionInfo,
  ProjectAdminInfo,
  RepoFileInfo,
  RepositoryInfo,
  ServerInfo,
  Settings,
  SyncResult,
  TestPermissionResult,
  TrustedServer,
  UpdateOffer,
  WorkspaceRecord,
} from "./records";

type NoArgs = Record<never, never>;

export interface RuleChange {
  repoId: number;
  ruleKey: string;
  enabled: boolean;
  severity: string;
  config: unknown;
}
export interface WebhookCreation {
  repoId: number;
  name: string;
  url: string;
  webhookType: string;
  events: string[];
  headers: unknown;
  template: unknown;
}
// A sparse change: a key left out keeps the stored value; a null `template`
// clears the stored one.
export interface WebhookChange {
  repoId: number;
  webhookId: number;
  name?: string;
  url?: string;
  webhookType?: string;
  events?: string[];
  enabled?: boolean;
  headers?: unknown;
  template?: unknown;
}
export interface GcArgs {
  repoId: number;
  retentionDays: number;
  minRevisions: number;
}

// A typed entry: its types live in the parameters, the value is only a mark.
interface Entry<A, R> {
  readonly args: A;
  readonly result: R;
}
const entry = <A, R>(): Entry<A, R> => ({}) as Entry<A, R>;

// The program's own commands.
export const nativeCommands = {
  get_current_user: entry<NoArgs, CurrentUser | null>(),
  check_auth: entry<NoArgs, boolean>(),
  try_restore_auth: entry<NoArgs, CurrentUser | null>(),
  login: entry<{ serverUrl: string; username: string; password: string }, CurrentUser>(),
  logout: entry<NoArgs, null>(),
  refresh_token: entry<NoArgs, boolean>(),
  change_password: entry<{ currentPassword: string; newPassword: string }, null>(),
  fetch_server_fingerprint: entry<{ url: string }, ServerInfo>(),
  trust_server: entry<{ url: string; fingerprint: string }, null>(),
  untrust_server: entry<{ url: string }, null>(),
  list_trusted_servers: entry<NoArgs, TrustedServer[]>(),
  list_accounts: entry<NoArgs, Account[]>(),
  activate_account: entry<{ key: string }, WorkspaceRecord | null>(),
  sign_out_account: entry<{ key: string }, null>(),
  forget_account: entry<{ key: string }, null>(),
  get_settings: entry<NoArgs, Settings>(),
  save_settings: entry<{ settings: Settings }, null>(),
  restore_open_tabs: entry<NoArgs, unknown>(),

  // Workspaces and their tabs.
  list_repositories: entry<NoArgs, RepositoryInfo[]>(),
  clone_repository: entry<
    { repoId: number; repoName: string; localPath: string; workspaceName: string | null; skipDownload: boolean },
    WorkspaceRecord
  >(),
  open_repository: entry<{ localPath: string }, WorkspaceRecord>(),
  create_repository_from_folder: entry<{ localPath: string; name: string }, WorkspaceRecord>(),
  get_open_tabs: entry<NoArgs, OpenTabs>(),
  switch_repository: entry<{ workspaceId: string }, unknown>(),
  close_repository: entry<{ workspaceId: string }, unknown>(),
  delete_workspace: entry<{ workspaceId: string }, string | null>(),
  rename_workspace: entry<{ workspaceId: string; newName: string }, unknown>(),

  // Files of the open workspace.
  list_files: entry<NoArgs, FileStatus[]>(),
  list_local_files: entry<NoArgs, FileStatus[]>(),
  get_locks: entry<NoArgs, LockRecord[]>(),
  checkout_files: entry<{ paths: string[] }, unknown>(),
  revert_files: entry<{ paths: string[] }, unknown>(),
  checkin_files: entry<{ paths: string[]; message: string; deletePaths: string[]; compiledOk: boolean }, unknown>(),
  sync_files: entry<{ paths: string[] | null; force: boolean }, SyncResult>(),
  check_pending_sync: entry<NoArgs, number>(),
  cancel_upload: entry<NoArgs, unknown>(),
  cancel_download: entry<NoArgs, unknown>(),
  get_dismissed_paths: entry<NoArgs, string[]>(),
  set_dismissed_paths: entry<{ paths: string[] }, unknown>(),
  start_watching: entry<{ path: string }, unknown>(),
  get_repository_history: entry<{ limit: number; offset: number }, HistoryEntry[]>(),
  get_file_history: entry<{ path: string }, HistoryEntry[]>(),
  get_revision_content: entry<{ path: string; revision: number }, RevisionContent>(),
  download_file_revision: entry<{ path: string; revision: number; saveTo: string }, unknown>(),
  download_commit_files: entry<
    { commitHash: string; files: Array<{ path: string; revision: number }>; mode: "commit" | "snapshot" },
    number
  >(),

  // Changelists.
  get_changelists: entry<NoArgs, Changelist[]>(),
  create_changelist: entry<{ name: string; description: string }, number>(),
  rename_changelist: entry<{ changelistId: number; name: string; description: string }, unknown>(),
  delete_changelist: entry<{ changelistId: number }, unknown>(),
  move_files_to_changelist: entry<{ paths: string[]; changelistId: number }, unknown>(),

  // Administration: users and groups.
  admin_list_users: entry<
    { role?: string | null; isActive?: boolean | null; search?: string | null },
    AdminUserInfo[]
  >(),
  admin_create_user: entry<{ username: string; email: string; password: string; role: string }, AdminUserInfo>(),
  admin_update_user: entry<
    { userId: number; email?: string | null; role?: string | null; isActive?: boolean | null },
    AdminUserInfo
  >(),
  admin_reset_password: entry<{ userId: number; newPassword: string }, unknown>(),
  admin_delete_user: entry<{ userId: number }, unknown>(),
  admin_list_groups: entry<NoArgs, GroupInfo[]>(),
  admin_create_group: entry<{ name: string; description: string | null }, GroupInfo>(),
  admin_get_group: entry<{ groupId: number }, GroupWithMembers>(),
  admin_update_group: entry<{ groupId: number; name: string; description: string | null }, GroupInfo>(),
  admin_delete_group: entry<{ groupId: number }, unknown>(),
  admin_list_group_members: entry<{ groupId: number }, GroupMemberInfo[]>(),
  admin_add_group_member: entry<{ groupId: number; userId: number }, unknown>(),
  admin_remove_group_member: entry<{ groupId: number; userId: number }, unknown>(),

  // Administration: locks and the audit log.
  admin_list_locks: entry<NoArgs, AdminLockInfo[]>(),
  admin_force_release_lock: entry<{ lockId: string }, unknown>(),
  admin_list_audit_log: entry<
    { page: number; perPage: number; action: string | null; entityType: string | null },
    PaginatedAudit
  >(),
  admin_get_activity_report: entry<{ repoId: number; from: string; to: string }, unknown>(),
  admin_get_stats: entry<NoArgs, ServerStats>(),
  check_server_update: entry<NoArgs, ServerUpdateCheck>(),
  trigger_server_update: entry<NoArgs, string>(),

  // Administration: a project's files, path rules, administrators and build access.
  admin_list_repository_files: entry<{ repoId: number; includeDeleted: boolean }, RepoFileInfo[]>(),
  admin_obliterate_files: entry<{ repoId: number; paths: string[] }, ObliterateResult>(),
  admin_list_permissions: entry<{ repoId: number }, PermissionInfo[]>(),
  admin_delete_permission: entry<{ repoId: number; permId: number }, null>(),
  admin_update_permission: entry<
    { repoId: number; permId: number; pathPattern: string; permissionLevel: string; priority: number },
    PermissionInfo
  >(),
  admin_create_permission: entry<
    {
      repoId: number;
      userId: number | null;
      groupId: number | null;
      username: string | null;
      pathPattern: string;
      permissionLevel: string;
      priority: number;
    },
    PermissionInfo
  >(),
  admin_resolve_user: entry<{ repoId: number; username: string }, SimpleUserInfo>(),
  admin_test_permission: entry<{ repoId: number; userId: number; path: string }, TestPermissionResult>(),
  admin_list_repo_admins: entry<{ repoId: number }, ProjectAdminInfo[]>(),
  admin_grant_repo_admin: entry<{ repoId: number; userId: number }, ProjectAdminInfo>(),
  admin_revoke_repo_admin: entry<{ repoId: number; userId: number }, null>(),
  admin_list_build_access: entry<{ repoId: number }, BuildAccessInfo[]>(),
  admin_grant_build_access: entry<
    { repoId: number; userId: number | null; groupId: number | null; username: string | null },
    BuildAccessInfo
  >(),
  admin_revoke_build_access: entry<{ repoId: number; accessId: number }, null>(),

  // Content distribution between projects.
  list_distribution_links: entry<{ repoId: number | null }, DistributionLinkInfo[]>(),
  create_distribution_link: entry<
    { sourceRepoId: number; targetRepoId: number; pathPatterns: string[] },
    DistributionLinkInfo
  >(),
  update_distribution_link: entry<{ linkId: number; pathPatterns: string[] | null; isActive: boolean | null }, null>(),
  delete_distribution_link: entry<{ linkId: number }, unknown>(),
  publish_distribution: entry<{ linkId: number }, PublishDistResult>(),
  distribution_status: entry<{ linkId: number }, DistributionStatusInfo>(),
  distribution_history: entry<{ linkId: number }, DistHistoryEntry[]>(),

  // Administration: repositories.
  admin_list_repositories: entry<{ includeInactive?: boolean }, AdminRepoInfo[]>(),
  admin_create_repository: entry<{ name: string; description: string | null }, AdminRepoInfo>(),
  admin_update_repository: entry<{ repoId: number; name: string; description: string | null }, AdminRepoInfo>(),
  admin_delete_repository: entry<{ repoId: number }, unknown>(),
  admin_restore_repository: entry<{ repoId: number }, AdminRepoInfo>(),
  admin_get_notifications: entry<{ repoId: number }, NotificationSettings>(),
  admin_update_notifications: entry<{ repoId: number; discordWebhookUrl: string | null }, NotificationSettings>(),
  admin_test_discord_webhook: entry<{ repoId: number }, string>(),
  // The task board of a project.
  get_board: entry<{ repoId: number }, BoardInfo>(),
  create_task: entry<
    {
      repoId: number;
      title: string;
      description?: string;
      priority?: string;
      labels?: string[];
      columnId?: number;
      dueDate?: string;
      origin?: string;
      assigneeIds?: number[];
    },
    TaskCardInfo
  >(),
  update_task: entry<
    {
      repoId: number;
      taskId: number;
      title?: string;
      description?: string;
      priority?: string;
      labels?: string[];
      columnId?: number | null;
      dueDate?: string;
      clearDueDate?: boolean;
    },
    TaskCardInfo
  >(),
  delete_task: entry<{ repoId: number; taskId: number }, null>(),
  set_task_assignees: entry<{ repoId: number; taskId: number; userIds: number[] }, TaskCardInfo>(),
  list_task_comments: entry<{ repoId: number; taskId: number }, TaskCommentInfo[]>(),
  add_task_comment: entry<{ repoId: number; taskId: number; body: string }, TaskCommentInfo>(),
  list_assignable_users: entry<{ repoId: number }, TaskUser[]>(),
  add_task_link: entry<{ repoId: number; taskId: number; filePath: string }, TaskCardInfo>(),
  remove_task_link: entry<{ repoId: number; taskId: number; filePath: string }, TaskCardInfo>(),
  list_task_attachments: entry<{ repoId: number; taskId: number }, AttachmentInfo[]>(),
  upload_task_attachment: entry<
    { repoId: number; taskId: number; filename: string; mime: string; data: number[] },
    AttachmentInfo
  >(),
  get_attachment_content: entry<{ repoId: number; attId: number }, number[]>(),
  set_attachment_cover: entry<{ repoId: number; attId: number }, null>(),
  delete_attachment: entry<{ repoId: number; attId: number }, null>(),
  create_task_column: entry<{ repoId: number; name: string; position: number }, TaskColumnInfo>(),
  update_task_column: entry<
    { repoId: number; columnId: number; name?: string; position?: number; isReviewTarget?: boolean; isDone?: boolean },
    null
  >(),
  delete_task_column: entry<{ repoId: number; columnId: number }, null>(),

  // Activity and watches of a repository.
  get_activity_dashboard: entry<{ repoId: number }, ActivityDashboard>(),
  get_heatmap: entry<{ repoId: number }, HeatmapEntry[]>(),
  list_users_simple: entry<{ repoId: number }, SimpleUserInfo[]>(),
  get_activity_calendar: entry<{ repoId: number; user: string | null }, CalendarEntry[]>(),
  get_timeline: entry<
    { repoId: number; user: string | null; pathPrefix: string | null; page: number; pageSize: number },
    TimelineResponse
  >(),
  list_watches: entry<{ repoId: number }, WatchEntry[]>(),
  add_watch: entry<{ repoId: number; pathPattern: string; notifyOn: string[] }, WatchEntry>(),
  remove_watch: entry<{ repoId: number; watchId: number }, null>(),

  // Published game builds.
  list_projects_with_builds: entry<NoArgs, ProjectWithBuildsInfo[]>(),
  list_builds: entry<{ repoId: number; platform: string }, BuildInfo[]>(),
  get_build_manifest: entry<{ repoId: number; buildId: number }, BuildManifest>(),
  download_build: entry<{ repoId: number; buildId: number; destDir: string; subfolder: string }, string>(),
  cancel_download_build: entry<NoArgs, null>(),
  // Collaboration: commit comments, the task board, notifications.
  list_comments: entry<{ repoId: number; commitHash: string }, CommentInfo[]>(),
  create_comment: entry<
    { repoId: number; commitHash: string; body: string; filePath: string | null; parentId: number | null },
    CommentInfo
  >(),
  unread_notification_count: entry<NoArgs, { count: number }>(),
  list_notifications: entry<{ limit: number; unreadOnly: boolean }, NotificationInfo[]>(),
  mark_notifications_read: entry<{ notificationIds: number[] }, unknown>(),
  admin_get_templates: entry<{ repoId: number }, CommitTemplate[]>(),

  // Administration: validation rules, webhooks, the lead dashboard and storage.
  admin_list_rules: entry<{ repoId: number }, ValidationRule[]>(),
  admin_update_rule: entry<RuleChange, ValidationRule>(),
  admin_reset_rules: entry<{ repoId: number }, ValidationRule[]>(),
  admin_list_webhooks: entry<{ repoId: number }, WebhookInfo[]>(),
  admin_create_webhook: entry<WebhookCreation, WebhookInfo>(),
  admin_update_webhook: entry<WebhookChange, WebhookInfo>(),
  admin_delete_webhook: entry<{ repoId: number; webhookId: number }, unknown>(),
  admin_test_webhook: entry<{ repoId: number; webhookId: number }, unknown>(),
  admin_get_lead_dashboard: entry<{ repoId: number }, LeadDashboard>(),
  admin_get_storage_metrics: entry<{ repoId: number }, StorageMetrics>(),
  admin_gc_preview: entry<GcArgs, GcResult>(),
  admin_gc_run: entry<GcArgs, GcResult>(),

  // The Unreal project of the open workspace and its engine tools. A tool
  // run streams "ue-build-output" and answers its exit code.
  detect_unreal_project: entry<NoArgs, UnrealProjectInfo | null>(),
  set_unreal_engine_path: entry<{ enginePath: string }, null>(),
  launch_unreal_editor: entry<NoArgs, null>(),
  is_unreal_editor_running: entry<NoArgs, boolean>(),
  open_project_folder: entry<NoArgs, null>(),
  generate_project_files: entry<NoArgs, number>(),
  compile_project: entry<NoArgs, number>(),
  unreal_needs_compile: entry<NoArgs, boolean>(),
  package_game: entry<
    { config: PackageConfig; platform: string; pak: boolean; compressed: boolean; clean: boolean },
    number
  >(),
  // Stops every running engine tool; answers how many it stopped.
  cancel_build: entry<NoArgs, number>(),
  diff_uasset_in_unreal: entry<{ path: string; fromRevision: number; toRevision: number }, null>(),
  ensure_ue_plugin: entry<
    { uprojectPath: string; enginePath: string; engineAssociation: string; apply: boolean },
    PluginStatus
  >(),

  // Packaged builds and editor binaries.
  list_packaged_configs: entry<NoArgs, PackageConfig[]>(),
  publish_build: entry<{ config: PackageConfig; version: string; releaseNotes: string | null }, PublishBuildResult>(),
  cancel_publish_build: entry<NoArgs, null>(),
  try_install_editor_binaries: entry<NoArgs, BinariesInstallResult>(),
  publish_editor_binaries_manual: entry<NoArgs, string>(),
} as const;

// Called by the page but not registered by the native side yet; until they
// are, their calls fail like any other and the screens show it. The table's
// test keeps this list honest.
export const awaitedNativeCommands: readonly NativeCommand[] = [];

// The webview shell's own facilities, allowed to the window by its access list.
export const frameworkCommands = {
  "plugin:app|version": entry<NoArgs, string>(),
  "plugin:updater|check": entry<{ timeout: number }, UpdateOffer | null>(),
  "plugin:process|restart": entry<NoArgs, null>(),
} as const;

export type NativeCommand = keyof typeof nativeCommands;
export type FrameworkCommand = keyof typeof frameworkCommands;
type Table = typeof nativeCommands & typeof frameworkCommands;
export type Command = keyof Table;
export type ArgsOf<C extends Command> = Table[C]["args"];
export type ResultOf<C extends Command> = Table[C]["result"];
