// Every command the page calls, with its argument and result types. Screens
// call through `call`, never with a bare name, so a command renamed on the
// native side is caught by the table's test, not by a user.
import type {
  Account,
  CurrentUser,
  ServerInfo,
  Settings,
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
} as const;

// Called by the page but not registered by the native side yet; callers
// ignore their failure. The table's test keeps this list honest.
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
