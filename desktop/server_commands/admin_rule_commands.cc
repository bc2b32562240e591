// A repository's validation rules (listed, reset to the server's defaults,
// one changed by key) and its commit message templates, which every member
// reads when writing a check-in message.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"
#include "records/admin_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_rule_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "admin_list_rules",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/rules",
       .args = {repo},
       .result = list_of<records::ValidationRule>()},
      {.name = "admin_reset_rules",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/rules/reset",
       .args = {repo},
       .result = list_of<records::ValidationRule>()},
      // All three settings every time: the page passes the ones it left as
      // they were. `config` is any JSON value, null included.
      {.name = "admin_update_rule",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/repositories/{repoId}/rules/{ruleKey}",
       .args = {repo,
                {"ruleKey", ArgKind::kText},
                {"enabled", ArgKind::kFlag},
                {"severity", ArgKind::kText},
                {"config", ArgKind::kJson}},
       .body = BodyForm::kFull,
       .body_keys = {{"config", "config"}, {"enabled", "enabled"}, {"severity", "severity"}},
       .result = record_of<records::ValidationRule>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_get_templates",
       .path = "/api/files/{repoId}/templates",
       .args = {repo},
       .result = list_of<records::CommitTemplate>()},
  };
}

}  // namespace quarvane::desktop
