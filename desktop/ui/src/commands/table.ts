// Every command the page calls, with its argument and result types. Screens
// call through `call`, never with a bare name, so a command renamed on the
// native side is caught by the table's test, not by a user.
import type {
  Account,
  Board,
  CommentInfo,
  CommitTemplate,
  NotificationInfo,
  RevisionContent,
  SimpleUser,
  TaskCard,
  Changelist,
  CurrentUser,
  FileStatus,
  HistoryEntry,
  LockRecord,
  OpenTabs,
  RepositoryInfo,
  ServerInfo,
  Settings,
  SyncResult,
  TrustedServer,
  UpdateOffer,
  WorkspaceRecord,
} from "./records";

type NoArgs = Record<never, never>;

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
  untrust_server: entry<{ url: string }, boolean>(),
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
  create_changelist: entry<{ name: string; description: string }, Changelist>(),
  rename_changelist: entry<{ changelistId: number; name: string; description: string }, unknown>(),
  delete_changelist: entry<{ changelistId: number }, unknown>(),
  move_files_to_changelist: entry<{ paths: string[]; changelistId: number }, unknown>(),

  // Collaboration: commit comments, the task board, notifications.
  list_comments: entry<{ repoId: number; commitHash: string }, CommentInfo[]>(),
  create_comment: entry<
    { repoId: number; commitHash: string; body: string; filePath: string | null; parentId: number | null },
    CommentInfo
  >(),
  get_board: entry<{ repoId: number }, Board>(),
  create_task: entry<
    {
      repoId: number;
      title: string;
      description?: string;
      origin?: string;
      assigneeIds?: number[];
      labels?: string[];
    },
    TaskCard
  >(),
  add_task_link: entry<{ repoId: number; taskId: number; filePath: string }, TaskCard>(),
  unread_notification_count: entry<NoArgs, { count: number }>(),
  list_notifications: entry<{ limit: number; unreadOnly: boolean }, NotificationInfo[]>(),
  mark_notifications_read: entry<{ notificationIds: number[] }, unknown>(),
  list_users_simple: entry<{ repoId: number }, SimpleUser[]>(),
  admin_get_templates: entry<{ repoId: number }, CommitTemplate[]>(),
} as const;

// Called by the page but not registered by the native side yet; until they
// are, their calls fail like any other and the screens show it. The table's
// test keeps this list honest.
export const awaitedNativeCommands: readonly NativeCommand[] = ["checkin_files", "sync_files", "admin_get_templates"];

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
