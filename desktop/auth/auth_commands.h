// The IPC commands of sign-in, accounts, server trust and settings, by
// family. Each register_* adds its commands to the dispatcher's table;
// register_auth_commands adds them all. They take the credential store and
// the clock from the context's services; their records are in
// command_records.h.
//
//   trust     fetch_server_fingerprint {url}, trust_server {url, fingerprint},
//             untrust_server {url}, list_trusted_servers
//   session   login {serverUrl, username, password}, logout, get_current_user,
//             check_auth, try_restore_auth, change_password {currentPassword,
//             newPassword}, refresh_token
//   accounts  list_accounts, activate_account {key}, sign_out_account {key},
//             forget_account {key}
//   settings  get_settings, save_settings {settings}
#ifndef QUARVANE_DESKTOP_AUTH_AUTH_COMMANDS_H_
#define QUARVANE_DESKTOP_AUTH_AUTH_COMMANDS_H_

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

void register_trust_commands(CommandTable& table);
void register_session_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);

// All of the above.
void register_auth_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_AUTH_AUTH_COMMANDS_H_
