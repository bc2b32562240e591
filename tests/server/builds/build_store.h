// BuildStore: the builds published per repository, in memory, each with its
// manifest. Tests seed them through POST /__test/builds (build_routes.cc).
// Replies are `BuildInfo` and `ProjectWithBuildsInfo` as the clients decode
// them. One mutex guards everything.
#ifndef QUARVANE_TESTS_SERVER_BUILDS_BUILD_STORE_H_
#define QUARVANE_TESTS_SERVER_BUILDS_BUILD_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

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
  // repository's build or an unknown one. A planted build answers its
  // manifest as it was planted.
  ApiResult<nlohmann::json> manifest(std::int64_t repo, std::int64_t build);
  // A publish: {"version", "config", "platform", "executable_path",
  // "release_notes", "files": [{"path", "hash", "size"}]}, every file's
  // content given by `content` (finalized uploads); answers the
  // `PublishBuildResult`.
  ApiResult<nlohmann::json> publish(
      std::int64_t repo, std::string repo_name, const nlohmann::json& body,
      std::string published_by, std::int64_t now,
      const std::map<std::string, std::shared_ptr<const std::string>>& contents);
  // A build whose manifest is `manifest` verbatim (crafted paths, sizes,
  // hashes) and whose files serve `contents` by path; answers its id.
  std::int64_t plant(std::int64_t repo, std::string repo_name, nlohmann::json manifest,
                     std::map<std::string, std::shared_ptr<const std::string>> contents,
                     std::int64_t now);
  // The content served for `path` of a build; 404 when none.
  ApiResult<std::shared_ptr<const std::string>> file(std::int64_t repo, std::int64_t build,
                                                     const std::string& path);

 private:
  struct Build {
    std::int64_t repo_id = 0;
    std::string repo_name;
    nlohmann::json info;   // BuildInfo
    nlohmann::json files;  // [{"path", "size"}] or [{"path", "hash", "size"}]
    std::optional<nlohmann::json> planted_manifest;
    std::map<std::string, std::shared_ptr<const std::string>> contents;  // by path
  };
  std::mutex mu_;
  std::vector<Build> builds_;  // oldest first
  std::int64_t next_id_ = 1;

  Build* find(std::int64_t repo, std::int64_t build);
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_BUILDS_BUILD_STORE_H_
