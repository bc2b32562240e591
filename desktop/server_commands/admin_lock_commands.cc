// Every live lock of the server, filtered by repository or holder, and the
// release of anyone's lock by its id. The id is text: it goes into the path
// as one encoded segment, so no id can reach another route.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_lock_command_rows() {
  return {
      {.name = "admin_list_locks",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/locks",
       .args = {{"repoId", ArgKind::kOptI64}, {"userId", ArgKind::kOptI64}},
       .query = {{"repo_id", "repoId"}, {"user_id", "userId"}},
       .result = list_of<records::AdminLockInfo>()},
      {.name = "admin_force_release_lock",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/locks/{lockId}/force-release",
       .args = {{"lockId", ArgKind::kText}},
       .result = nothing()},
  };
}

}  // namespace quarvane::desktop
