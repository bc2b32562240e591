// BuildStore: the builds published per repository, in memory, each with its
// manifest. Tests seed them through POST /__test/builds (build_routes.cc).
// Replies are `BuildInfo` and `ProjectWithBuildsInfo` as the clients decode
// them. One mutex guards everything.
#ifndef QUARVANE_TESTS_SERVER_BUILD_STORE_H_
#define QUARVANE_TESTS_SERVER_BUILD_STORE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_failure.h"

namespace quarvane::test_server {

class BuildStore {
 public:
  // {"repo_id", "version", "platform", "config"?, "files"?: [{"path", "size"}],
  //  "executable_path"?, "release_notes"?, "published_by"?, "is_active"?};
  // answers the `BuildInfo`.
  ApiResult<nlohmann::json> seed(const nlohmann::json& body, std::string repo_name,
                                 std::int64_t now);
  // The active builds of a repository, newest first, of one platform if given.
  nlohmann::json builds(std::int64_t repo, const std::optional<std::string>& platform);
  // Each repository with an active build, with its newest one.
  nlohmann::json projects();
  // {"files", "executable_path", "version", "platform"}; 404 for another
  // repository's build or an unknown one.
  ApiResult<nlohmann::json> manifest(std::int64_t repo, std::int64_t build);

 private:
  struct Build {
    std::int64_t repo_id = 0;
    std::string repo_name;
    nlohmann::json info;   // BuildInfo
    nlohmann::json files;  // [{"path", "size"}]
  };
  std::mutex mu_;
  std::vector<Build> builds_;  // oldest first
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_BUILD_STORE_H_
