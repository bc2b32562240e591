// User accounts: the administrators' list, creation, changes, new passwords
// and deletion; the short user list of pickers; a user name resolved for a
// repository's permission pages.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_records.h"

namespace quarvane::desktop {

// Returns a table of rows that describe each command as data: its arguments, where they go in the
// path, query or body, and how the reply is read. Each query or body pair puts the server's key
// first and the argument's name second, so isActive travels as is_active. Creation, password reset
// and name resolution use a full body; the account update uses a sparse one, which leaves out what
// was not given. An update with userId 7 and only role "viewer" thus sends PUT /api/admin/users/7
// with {"role":"viewer"}. Six of the seven rows ask for kAdminClient; list_users_simple names no
// gate.
std::vector<ServerCommand> admin_user_command_rows() {
  // Shared by the three rows whose path holds {userId}, so they agree on its name and integer
  // kind. The name has to match the placeholder in those paths; renaming one without the other
  // would leave the path with no argument to fill it.
  const ArgDecl user{"userId", ArgKind::kI64};
  return {
      {.name = "admin_list_users",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/users",
       .args = {{"role", ArgKind::kOptText},
                {"isActive", ArgKind::kOptFlag},
                {"search", ArgKind::kOptText}},
       .query = {{"role", "role"}, {"is_active", "isActive"}, {"search", "search"}},
       .result = list_of<records::AdminUserInfo>()},
      {.name = "admin_create_user",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/users",
       .args = {{"username", ArgKind::kText},
                {"email", ArgKind::kText},
                {"password", ArgKind::kText},
                {"role", ArgKind::kText}},
       .body = BodyForm::kFull,
       .body_keys = {{"email", "email"},
                     {"password", "password"},
                     {"role", "role"},
                     {"username", "username"}},
       .result = record_of<records::AdminUserInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_update_user",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/users/{userId}",
       .args = {user,
                {"email", ArgKind::kOptText},
                {"role", ArgKind::kOptText},
                {"isActive", ArgKind::kOptFlag}},
       .body = BodyForm::kSparse,
       .body_keys = {{"email", "email"}, {"is_active", "isActive"}, {"role", "role"}},
       .result = record_of<records::AdminUserInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_reset_password",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/users/{userId}/reset-password",
       .args = {user, {"newPassword", ArgKind::kText}},
       .body = BodyForm::kFull,
       .body_keys = {{"new_password", "newPassword"}},
       .result = nothing()},
      {.name = "admin_delete_user",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/users/{userId}",
       .args = {user},
       .result = nothing()},
      {.name = "list_users_simple",
       .path = "/api/tasks/{repoId}/assignable-users",
       .args = {{"repoId", ArgKind::kI64}},
       .result = list_of<records::SimpleUserInfo>()},
      {.name = "admin_resolve_user",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/permissions/{repoId}/resolve-user",
       .args = {{"repoId", ArgKind::kI64}, {"username", ArgKind::kText}},
       .body = BodyForm::kFull,
       .body_keys = {{"username", "username"}},
       .result = record_of<records::SimpleUserInfo>(),
       .no_data_text = kAdminNoData},
  };
}

}  // namespace quarvane::desktop
