// The administration commands: accounts and groups, permission rules,
// repository administrators and build access, locks and the audit log,
// notifications and webhooks, validation rules and templates, repositories
// and reports. All are rows of the server command frame
// (server_command.h), one table per family; all pass require_admin_client
// but list_users_simple and admin_get_templates, which any member may call.
//
// An update sends only the keys of the arguments it was given, so a page
// that changes one field cannot clear the others on a server that reads
// null as "clear".
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_COMMANDS_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_COMMANDS_H_

#include <vector>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/server_commands/admin_update_check.h"
#include "desktop/server_commands/server_command.h"

namespace quarvane::desktop {

// The no-data text of most administration records.
inline constexpr std::string_view kAdminNoData = "No data in response";

// The rows of each family.
std::vector<ServerCommand> admin_user_command_rows();
std::vector<ServerCommand> admin_group_command_rows();
std::vector<ServerCommand> admin_permission_command_rows();
std::vector<ServerCommand> admin_access_command_rows();
std::vector<ServerCommand> admin_lock_command_rows();
std::vector<ServerCommand> admin_audit_command_rows();
std::vector<ServerCommand> admin_notification_command_rows();
std::vector<ServerCommand> admin_webhook_command_rows();
std::vector<ServerCommand> admin_rule_command_rows();
std::vector<ServerCommand> admin_repository_command_rows();
std::vector<ServerCommand> admin_report_command_rows();
std::vector<ServerCommand> admin_gc_command_rows();
std::vector<ServerCommand> admin_update_command_rows();

// Every administration command; `manifest` is where the server-update check
// reads the published release (tests point it at the machine itself).
void register_admin_commands(CommandTable& table, const ServerManifestSource& manifest = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_COMMANDS_H_
