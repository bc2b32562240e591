// Server repositories as a whole: listed (inactive ones too unless the page
// says otherwise), created, renamed or redescribed, deleted (the server
// keeps a deleted repository as inactive) and restored; one repository's
// files with the deleted ones, and the server-wide counters.
#include "desktop/server_commands/admin_commands.h"
#include "records/admin_maintenance_records.h"
#include "records/admin_records.h"
#include "records/admin_report_records.h"

namespace quarvane::desktop {
namespace {

// Creation goes through the client's own operation, which the other callers
// of POST /api/repositories share; the row's prepared body holds its two
// arguments.
CommandResult<std::string> create_through_client(const ApiClient& api,
                                                 const PreparedRequest& request, std::string_view) {
  // The row uses the full body form, which writes both keys even when no description was given, so
  // find yields a value for each and the pointers are used unchecked. The name is a required text
  // argument, so it is a string here. Removing either key from the row's body_keys would break
  // this.
  const json::JsonValue* name = request.body->find("name");
  const json::JsonValue* description = request.body->find("description");
  // A null description leaves this unset, while an empty text is passed on as an empty text.
  std::optional<std::string> given;
  if (const std::string* text = description->as_string())
    given = *text;
  CommandResult<records::AdminRepoInfo> created = api.create_repository(*name->as_string(), given);
  // The client's error is handed on unchanged, so the page sees the server's own refusal.
  if (!created)
    return std::unexpected(std::move(created.error()));
  return command_result_json(*created);
}

}  // namespace

// Creation is the one row whose result names a function of this file instead of a ready-made
// reader. The two flags differ in their query rule: includeInactive sends true unless it is false,
// when the key is left out, whereas includeDeleted is always sent, as false when not given.
std::vector<ServerCommand> admin_repository_command_rows() {
  // Shared by the rows that address one repository; the list, creation and the counters do without
  // it.
  const ArgDecl repo{"repoId", ArgKind::kI64};
  // Query keys are sent in the order of the query list, not of the arguments: the file list puts
  // include_deleted before path although path is declared first.
  return {
      {.name = "admin_list_repositories",
       .gate = Gate::kAdminClient,
       .path = "/api/repositories",
       .args = {{"includeInactive", ArgKind::kOptFlag}},
       .query = {{"include_inactive", "includeInactive", QueryRule::kUnlessFalse, "true"}},
       .result = list_of<records::AdminRepoInfo>()},
      {.name = "admin_create_repository",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/repositories",
       .args = {{"name", ArgKind::kText}, {"description", ArgKind::kOptText}},
       .body = BodyForm::kFull,
       .body_keys = {{"description", "description"}, {"name", "name"}},
       .result = {ResultKind::kRecord, &create_through_client,
                  &json::shape_of_type<records::AdminRepoInfo>},
       .no_data_text = kAdminNoData},
      {.name = "admin_update_repository",
       .gate = Gate::kAdminClient,
       .method = "PUT",
       .path = "/api/repositories/{repoId}",
       .args = {repo, {"name", ArgKind::kOptText}, {"description", ArgKind::kOptText}},
       .body = BodyForm::kSparse,
       .body_keys = {{"description", "description"}, {"name", "name"}},
       .result = record_of<records::AdminRepoInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_delete_repository",
       .gate = Gate::kAdminClient,
       .method = "DELETE",
       .path = "/api/repositories/{repoId}",
       .args = {repo},
       .result = nothing()},
      {.name = "admin_restore_repository",
       .gate = Gate::kAdminClient,
       .method = "POST",
       .path = "/api/repositories/{repoId}/restore",
       .args = {repo},
       .result = record_of<records::AdminRepoInfo>(),
       .no_data_text = kAdminNoData},
      {.name = "admin_list_repository_files",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/repositories/{repoId}/files",
       .args = {repo, {"path", ArgKind::kOptText}, {"includeDeleted", ArgKind::kOptFlag}},
       .query = {{"include_deleted", "includeDeleted", QueryRule::kOrDefault, "false"},
                 {"path", "path"}},
       .result = list_of<records::RepoFileInfo>()},
      {.name = "admin_get_stats",
       .gate = Gate::kAdminClient,
       .path = "/api/admin/stats",
       .result = record_of<records::ServerStats>(),
       .no_data_text = kAdminNoData},
  };
}

}  // namespace quarvane::desktop
