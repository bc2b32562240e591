// Storage garbage collection of one repository: what a run would remove, and
// the run. A parameter left out takes its default in the query and the body
// alike (the server never guesses); a given value goes unchanged, 0 and
// negative ones too, for the server to judge. The run may delete for
// minutes: it has a limit of its own, so the shared client's does not
// report a failure while the server is still at work.
#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/long_request.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_gc_command_rows() {
  return {
      {.name = "admin_gc_preview",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/gc/preview",
       .args = {{"repoId", ArgKind::kI64},
                {"retentionDays", ArgKind::kOptI64},
                {"minRevisions", ArgKind::kOptI32}},
       .query = {{"retention_days", "retentionDays", QueryRule::kOrDefault, "90"},
                 {"min_revisions_to_keep", "minRevisions", QueryRule::kOrDefault, "5"}},
       .result = record_of<records::GcResult>()},
      {.name = "admin_gc_run",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/gc",
       .args = {{"repoId", ArgKind::kI64},
                {"retentionDays", ArgKind::kOptI64},
                {"minRevisions", ArgKind::kOptI32}},
       .body = BodyForm::kFull,
       .body_keys = {{"retention_days", "retentionDays", BodyRule::kValue, "90"},
                     {"min_revisions_to_keep", "minRevisions", BodyRule::kValue, "5"}},
       .result = long_record_of<records::GcResult>()},
  };
}

}  // namespace quarvane::desktop
