// Distribution links: a source repository's files, chosen by path patterns,
// published into a target repository by the server.
#include "desktop/server_commands/collaboration_commands.h"
#include "records/distribution_records.h"

namespace quarvane::desktop {

// Every row leaves `gate` at kClient, and the rows that name no method are GET. Only create and
// update carry a body: publish is a POST with neither a body nor a Content-Type.
std::vector<ServerCommand> distribution_command_rows() {
  // Shared by the five rows whose path holds {linkId}. It has to stay a required scalar kind,
  // because check_row aborts on a placeholder that names an optional, list or JSON argument.
  const ArgDecl link{"linkId", ArgKind::kI64};
  // An update sends only what the caller gave: linkId 5 with isActive false becomes PUT
  // /api/distribution/links/5 with {"is_active":false}, so the patterns are not mentioned, and
  // with neither argument the body is {}. In the listing, repoId 7 gives ?repo_id=7 and an absent
  // one gives no query.
  return {
      {.name = "list_distribution_links",
       .path = "/api/distribution/links",
       .args = {{"repoId", ArgKind::kOptI64}},
       .query = {{"repo_id", "repoId"}},
       .result = list_of<records::DistributionLinkInfo>()},
      {.name = "create_distribution_link",
       .method = "POST",
       .path = "/api/distribution/links",
       .args = {{"sourceRepoId", ArgKind::kI64},
                {"targetRepoId", ArgKind::kI64},
                {"pathPatterns", ArgKind::kTextList}},
       .body = BodyForm::kFull,
       .body_keys = {{"source_repo_id", "sourceRepoId"},
                     {"target_repo_id", "targetRepoId"},
                     {"path_patterns", "pathPatterns"}},
       .result = record_of<records::DistributionLinkInfo>()},
      {.name = "update_distribution_link",
       .method = "PUT",
       .path = "/api/distribution/links/{linkId}",
       .args = {link, {"pathPatterns", ArgKind::kOptTextList}, {"isActive", ArgKind::kOptFlag}},
       .body = BodyForm::kSparse,
       .body_keys = {{"path_patterns", "pathPatterns"}, {"is_active", "isActive"}},
       .result = nothing()},
      {.name = "delete_distribution_link",
       .method = "DELETE",
       .path = "/api/distribution/links/{linkId}",
       .args = {link},
       .result = nothing()},
      {.name = "publish_distribution",
       .method = "POST",
       .path = "/api/distribution/links/{linkId}/publish",
       .args = {link},
       .result = record_of<records::PublishDistResult>()},
      {.name = "distribution_status",
       .path = "/api/distribution/links/{linkId}/status",
       .args = {link},
       .result = record_of<records::DistributionStatusInfo>()},
      {.name = "distribution_history",
       .path = "/api/distribution/links/{linkId}/history",
       .args = {link},
       .result = list_of<records::DistHistoryEntry>()},
  };
}

}  // namespace quarvane::desktop
