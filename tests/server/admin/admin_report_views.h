// The administration reports of one repository and the server-wide
// counters, computed from what the stores hold at the moment of asking:
//  - a commit "this week" is one made in the last seven days;
//  - work in progress is a live lock on a file not committed since the lock
//    was taken (or not committed at all yet);
//  - a user is active when they committed this week or hold a live lock;
//  - sizes are the files' plain sizes, the compressed size that of the
//    stored frames of the distinct chunks, and the deduplication ratio the
//    chunk bytes the revisions refer to over the bytes of distinct chunks
//    (0 without chunks).
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_REPORT_VIEWS_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_REPORT_VIEWS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/user_directory.h"
#include "core/api_failure.h"
#include "files/chunk_store.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

// LeadDashboard.
nlohmann::json lead_dashboard(const RepositoryFacts& repo, std::int64_t member_count,
                              std::int64_t now);
// StorageMetrics; the ten largest live files.
nlohmann::json storage_metrics(const RepositoryFacts& repo, ChunkStore& chunks);
// ActivityReport over [from, to]: each bound a date ("2025-01-31", the
// whole day) or an RFC 3339 instant; by default the thirty days up to now.
// 400 for a bound that is neither, or a period that ends before it starts.
ApiResult<nlohmann::json> activity_report(const RepositoryFacts& repo,
                                          const std::optional<std::string>& from,
                                          const std::optional<std::string>& to, std::int64_t now);
// ServerStats: users, repositories, files, locks and storage, each an
// object of counters; `disk` is the folder whose file system is measured.
nlohmann::json server_stats(const std::vector<RepositoryFacts>& repos,
                            const std::vector<UserAccount>& users, ChunkStore& chunks,
                            const std::filesystem::path& disk, std::int64_t now);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_REPORT_VIEWS_H_
