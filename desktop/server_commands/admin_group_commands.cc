// User groups and their members.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_records.h"

namespace quarvane::desktop {

// Builds the table rows that turn each group command into one HTTP request; the rows hold data
// only, and no request is made here. A row's arguments fill the placeholders in its path or the
// keys of its body, matched by name, so renaming an argument means changing each place in the row
// that refers to it. Creating uses the full body form and updating the sparse one, because an
// update may be given just one of its two optional fields.
std::vector<ServerCommand> admin_group_command_rows() {
  // Shared by the rows that address one group. The name has to stay equal to the {groupId}
  // placeholder in their paths.
  const ArgDecl group{"groupId", ArgKind::kI64};
  // The list rows and those with nothing() as their result set no no_data_text; the rows that
  // return a single record do.
  return {
      {.name = "admin_list_groups",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/groups",
       .result = list_of<records::GroupInfo>()},
      {.name = "admin_create_group",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/groups",
       .args = {{"name", ArgKind::kText}, {"description", ArgKind::kOptText}},
       .body = BodyForm::kFull,
       .body_keys = {{"description", "description"}, {"name", "name"}},
       .result = record_of<records::GroupInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_get_group",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/groups/{groupId}",
       .args = {group},
       .result = record_of<records::GroupWithMembers>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_update_group",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/admin/groups/{groupId}",
       .args = {group, {"name", ArgKind::kOptText}, {"description", ArgKind::kOptText}},
       .body = BodyForm::kSparse,
       .body_keys = {{"description", "description"}, {"name", "name"}},
       .result = record_of<records::GroupInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_delete_group",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/groups/{groupId}",
       .args = {group},
       .result = nothing()},
      {.name = "admin_list_group_members",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/groups/{groupId}/members",
       .args = {group},
       .result = list_of<records::GroupMemberInfo>()},
      {.name = "admin_add_group_member",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/admin/groups/{groupId}/members",
       .args = {group, {"userId", ArgKind::kI64}},
       .body = BodyForm::kFull,
       .body_keys = {{"user_id", "userId"}},
       .result = nothing()},
      {.name = "admin_remove_group_member",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/admin/groups/{groupId}/members/{userId}",
       .args = {group, {"userId", ArgKind::kI64}},
       .result = nothing()},
  };
}

}  // namespace quarvane::desktop
