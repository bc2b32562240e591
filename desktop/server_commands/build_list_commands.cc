// The builds published to the server: repositories with their latest build,
// one repository's builds, and a build's manifest (passed on unread).
#include "desktop/server_commands/collaboration_commands.h"
#include "records/build_records.h"

namespace quarvane::desktop {

std::vector<ServerCommand> build_list_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  return {
      {.name = "list_projects_with_builds",
       .path = "/api/builds",
       .result = list_of<records::ProjectWithBuildsInfo>()},
      {.name = "list_builds",
       .path = "/api/builds/{repoId}",
       .args = {repo, {"platform", ArgKind::kOptText}},
       .query = {{"platform", "platform"}},
       .result = list_of<records::BuildInfo>()},
      {.name = "get_build_manifest",
       .path = "/api/builds/{repoId}/{buildId}/manifest",
       .args = {repo, {"buildId", ArgKind::kI64}},
       .result = any_json()},
  };
}

}  // namespace quarvane::desktop
