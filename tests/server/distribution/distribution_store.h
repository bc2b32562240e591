// DistributionStore: distribution links, each tying a source repository's
// files (chosen by path patterns, "*" within a segment, "**" across) to a
// target repository, and their publications. Publishing copies every
// matching source file whose content the target lacks into the target as
// one commit by the publisher, skipping files another user holds locked
// there; the file contents are the source's chunks, so nothing is copied
// but references. Replies are `DistributionLinkInfo`, `PublishDistResult`,
// `DistributionStatusInfo` and `DistHistoryEntry` as the clients decode
// them. One mutex guards the links; publications of one link run one at a
// time.
#ifndef QUARVANE_TESTS_SERVER_DISTRIBUTION_DISTRIBUTION_STORE_H_
#define QUARVANE_TESTS_SERVER_DISTRIBUTION_DISTRIBUTION_STORE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"
#include "files/chunk_store.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

class DistributionStore {
 public:
  DistributionStore(RepositoryStore& repos, const ChunkStore& chunks)
      : repos_(repos), chunks_(chunks) {}

  // Links whose source or target is `repo`, or all.
  nlohmann::json links(std::optional<std::int64_t> repo);
  // 404 when a repository is unknown.
  ApiResult<nlohmann::json> create(const Actor& actor, const nlohmann::json& body,
                                   std::int64_t now);
  ApiResult<nlohmann::json> update(std::int64_t link, const nlohmann::json& body, std::int64_t now);
  ApiResult<nlohmann::json> remove(std::int64_t link);
  // 409 for an inactive link.
  ApiResult<nlohmann::json> publish(std::int64_t link, const Actor& actor, std::int64_t now);
  ApiResult<nlohmann::json> status(std::int64_t link);
  ApiResult<nlohmann::json> history(std::int64_t link);

 private:
  struct Link {
    nlohmann::json info;                  // DistributionLinkInfo
    std::vector<nlohmann::json> history;  // DistHistoryEntry, newest first
  };
  struct Pending {
    nlohmann::json file;  // PendingDistFile
    std::string path;
  };
  ApiResult<std::vector<nlohmann::json>> pending(const nlohmann::json& info);
  std::string repository_name(std::int64_t id) const;

  RepositoryStore& repos_;
  const ChunkStore& chunks_;
  std::mutex mu_;
  std::vector<Link> links_;
  std::int64_t next_id_ = 1;
  std::mutex publish_mu_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_DISTRIBUTION_DISTRIBUTION_STORE_H_
