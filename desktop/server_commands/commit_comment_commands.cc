// Comments on a commit (on the whole commit or one of its files, new or as
// an answer) and its reviews.
#include "desktop/server_commands/collaboration_commands.h"
#include "records/collaboration_records.h"

namespace quarvane::desktop {

// Describes four commands as data for the server command frame, which does the sending and
// parsing. The two lists pass the commit hash in the query and read an array of records; the two
// that write pass it in a POST body and read back the one record stored.
std::vector<ServerCommand> commit_comment_command_rows() {
  const ArgDecl repo{"repoId", ArgKind::kI64};
  // Shared by all four rows. In the query and body tables the server's name comes first and the
  // argument's second, so "commit_hash" is filled from commitHash; renaming an argument means
  // changing both places.
  const ArgDecl commit{"commitHash", ArgKind::kText};
  return {
      {.name = "list_comments",
       .path = "/api/comments/{repoId}/comments",
       .args = {repo, commit},
       .query = {{"commit_hash", "commitHash"}},
       .result = list_of<records::CommentInfo>()},
      {.name = "create_comment",
       .method = "POST",
       .path = "/api/comments/{repoId}/comments",
       .args = {repo,
                commit,
                {"body", ArgKind::kText},
                {"filePath", ArgKind::kOptText},
                {"parentId", ArgKind::kOptI64}},
       .body = BodyForm::kFull,
       .body_keys = {{"commit_hash", "commitHash"},
                     {"body", "body"},
                     {"file_path", "filePath"},
                     {"parent_id", "parentId"}},
       .result = record_of<records::CommentInfo>()},
      {.name = "list_reviews",
       .path = "/api/comments/{repoId}/reviews",
       .args = {repo, commit},
       .query = {{"commit_hash", "commitHash"}},
       .result = list_of<records::ReviewInfo>()},
      {.name = "submit_review",
       .method = "POST",
       .path = "/api/comments/{repoId}/reviews",
       .args = {repo, commit, {"status", ArgKind::kText}, {"comment", ArgKind::kOptText}},
       .body = BodyForm::kFull,
       .body_keys = {{"commit_hash", "commitHash"}, {"status", "status"}, {"comment", "comment"}},
       .result = record_of<records::ReviewInfo>()},
  };
}

}  // namespace quarvane::desktop
