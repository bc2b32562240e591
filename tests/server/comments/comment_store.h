// CommentStore: comments on commits (on the whole commit or one file of it,
// new or answering another comment of the same commit) and reviews (one per
// reviewer and commit; a second submission replaces the first), in memory
// per repository. Replies are `CommentInfo` and `ReviewInfo` as the clients
// decode them. One mutex guards everything.
#ifndef QUARVANE_TESTS_SERVER_COMMENTS_COMMENT_STORE_H_
#define QUARVANE_TESTS_SERVER_COMMENTS_COMMENT_STORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

class CommentStore {
 public:
  nlohmann::json comments(std::int64_t repo, const std::string& commit_hash);
  // 400 on a wrong shape or a `parent_id` that is no comment of the commit.
  ApiResult<nlohmann::json> add_comment(std::int64_t repo, const Actor& actor,
                                        const nlohmann::json& body, std::int64_t now);
  nlohmann::json reviews(std::int64_t repo, const std::string& commit_hash);
  ApiResult<nlohmann::json> submit_review(std::int64_t repo, const Actor& actor,
                                          const nlohmann::json& body, std::int64_t now);

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> comments_;  // CommentInfo, oldest first
  std::vector<nlohmann::json> reviews_;   // ReviewInfo, oldest first
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_COMMENTS_COMMENT_STORE_H_
