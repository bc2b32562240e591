// A repository's lead reports: the dashboard of current figures, the
// storage metrics and the activity over a period. The period's bounds are
// the server's to read; here they are only encoded as query values.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_report_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_report_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "admin_get_lead_dashboard",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/dashboard",
       .args = {repo},
       .result = record_of<records::LeadDashboard>()},
      {.name = "admin_get_storage_metrics",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/storage",
       .args = {repo},
       .result = record_of<records::StorageMetrics>()},
      {.name = "admin_get_activity_report",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/reports/activity",
       .args = {repo, {"from", ArgKind::kOptText}, {"to", ArgKind::kOptText}},
       .query = {{"from", "from"}, {"to", "to"}},
       .result = record_of<records::ActivityReport>()},
  };
}

}  // namespace quarvane::desktop
