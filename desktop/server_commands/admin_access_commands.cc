// Who administers one repository, and who may see and download its builds
// beyond the people who work on it. An administrator grant is named by its
// user; a build-access grant by its own id.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> admin_access_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "admin_list_repo_admins",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/admins",
       .args = {repo},
       .result = list_of<records::ProjectAdminInfo>()},
      {.name = "admin_grant_repo_admin",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/admins",
       .args = {repo, {"userId", ArgKind::kI64}},
       .body = BodyForm::kFull,
       .body_keys = {{"user_id", "userId"}},
       .result = record_of<records::ProjectAdminInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_revoke_repo_admin",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/repositories/{repoId}/admins/{userId}",
       .args = {repo, {"userId", ArgKind::kI64}},
       .result = nothing()},
      {.name = "admin_list_build_access",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/build-access",
       .args = {repo},
       .result = list_of<records::BuildAccessInfo>()},
      // The subject goes to the server unchecked: it decides what it accepts.
      {.name = "admin_grant_build_access",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/repositories/{repoId}/build-access",
       .args = {repo,
                {"userId", ArgKind::kOptI64},
                {"groupId", ArgKind::kOptI64},
                {"username", ArgKind::kOptText}},
       .body = BodyForm::kFull,
       .body_keys = {{"group_id", "groupId"}, {"user_id", "userId"}, {"username", "username"}},
       .result = record_of<records::BuildAccessInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_revoke_build_access",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/repositories/{repoId}/build-access/{accessId}",
       .args = {repo, {"accessId", ArgKind::kI64}},
       .result = nothing()},
  };
}

}  // namespace quarvane::desktop
