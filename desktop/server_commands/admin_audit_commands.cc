// One page of the server's audit log. The filter texts are percent-encoded
// like every query value, so an "&" or "+" in a date or an action stays
// inside its own filter.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_audit_command_rows() {
  return {
      {.name = "admin_list_audit_log",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/audit",
       .args = {{"page", ArgKind::kOptI32},
                {"perPage", ArgKind::kOptI32},
                {"userId", ArgKind::kOptI64},
                {"action", ArgKind::kOptText},
                {"entityType", ArgKind::kOptText},
                {"from", ArgKind::kOptText},
                {"to", ArgKind::kOptText}},
       .query = {{"page", "page"},
                 {"per_page", "perPage"},
                 {"user_id", "userId"},
                 {"action", "action"},
                 {"entity_type", "entityType"},
                 {"from", "from"},
                 {"to", "to"}},
       .result = record_of<records::PaginatedAudit>(),
       .no_data_text = kAdminNoData},
  };
}

}  // namespace quarvane::desktop
