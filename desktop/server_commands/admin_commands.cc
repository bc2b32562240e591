/*
 * Puts the administration commands into the program's command table: thirteen families as rows of
 * the server command frame, then obliteration and the server-update check through registration
 * functions of their own.
 */
#include "desktop/server_commands/admin_commands.h"

#include "desktop/server_commands/admin_obliterate_commands.h"
#include "desktop/server_commands/admin_update_check.h"
#include "desktop/server_commands/server_command_runner.h"

namespace quarvane::desktop {

void register_admin_commands(CommandTable& table, const ServerManifestSource& manifest) {
  // The list holds functions of one signature, and each is called once; a new family's rows are
  // registered by naming it here.
  for (auto rows : {
           admin_user_command_rows,
           admin_group_command_rows,
           admin_permission_command_rows,
           admin_access_command_rows,
           admin_lock_command_rows,
           admin_audit_command_rows,
           admin_notification_command_rows,
           admin_webhook_command_rows,
           admin_rule_command_rows,
           admin_repository_command_rows,
           admin_report_command_rows,
           admin_gc_command_rows,
           admin_update_command_rows,
       })
    add_server_commands(table, rows());
  register_admin_obliterate_commands(table);
  register_server_update_check(table, manifest);
}

}  // namespace quarvane::desktop
