// Path permission rules of a repository: the list, creation, changes and
// deletion, and the server's answer to "what may this user do on this path".
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"
#include "records/admin_records.h"

namespace quarvane::desktop {

// Builds the rows of the permission rule commands, each one describing a single HTTP request as
// data: who may call it, the method, the path template, the arguments it takes, how these become a
// body, and the record the reply is read as. Nothing is sent here; the rows go back to the caller
// by value. The names in braces in a path are argument names, and body_keys pairs the server's key
// with the argument that fills it. Creation and the path test send a full body, whereas an update
// uses the sparse form, so a field left out or null keeps its stored value.
std::vector<ServerCommand> admin_permission_command_rows() {
  // The five rows share this declaration; its name has to stay equal to the repoId placeholder in
  // their paths.
  const ArgDecl repo{"repoId", ArgKind::kI64};
  // Designators have to follow the order in which ServerCommand declares its members, so a new
  // field cannot go just anywhere in a row.
  return {
      {.name = "admin_list_permissions",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/permissions/{repoId}",
       .args = {repo},
       .result = list_of<records::PermissionInfo>()},
      // The subject goes to the server unchecked: it decides what it accepts.
      {.name = "admin_create_permission",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/permissions/{repoId}",
       .args = {repo,
                {"userId", ArgKind::kOptI64},
                {"groupId", ArgKind::kOptI64},
                {"username", ArgKind::kOptText},
                {"pathPattern", ArgKind::kText},
                {"permissionLevel", ArgKind::kText},
                {"priority", ArgKind::kI32}},
       .body = BodyForm::kFull,
       .body_keys = {{"group_id", "groupId"},
                     {"path_pattern", "pathPattern"},
                     {"permission_level", "permissionLevel"},
                     {"priority", "priority"},
                     {"user_id", "userId"},
                     {"username", "username"}},
       .result = record_of<records::PermissionInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_update_permission",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/permissions/{repoId}/{permId}",
       .args = {repo,
                {"permId", ArgKind::kI64},
                {"pathPattern", ArgKind::kOptText},
                {"permissionLevel", ArgKind::kOptText},
                {"priority", ArgKind::kOptI32}},
       .body = BodyForm::kSparse,
       .body_keys = {{"path_pattern", "pathPattern"},
                     {"permission_level", "permissionLevel"},
                     {"priority", "priority"}},
       .result = record_of<records::PermissionInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_delete_permission",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/permissions/{repoId}/{permId}",
       .args = {repo, {"permId", ArgKind::kI64}},
       .result = nothing()},
      {.name = "admin_test_permission",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/permissions/{repoId}/test",
       .args = {repo, {"userId", ArgKind::kI64}, {"path", ArgKind::kText}},
       .body = BodyForm::kFull,
       .body_keys = {{"path", "path"}, {"user_id", "userId"}},
       .result = record_of<records::TestPermissionResult>(),
       .no_data_text = kAdminNoData},
  };
}

}  // namespace quarvane::desktop
