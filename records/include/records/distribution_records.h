// Records of distribution links: a link publishes the files of a source
// repository that match its path patterns into a target repository. These are
// the link itself, the result of publishing it now, the files it would
// publish, and its publish history. Each is handed to the web interface
// unchanged.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_DISTRIBUTION_RECORDS_H_
#define QUARVANE_RECORDS_DISTRIBUTION_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quarvane::records {

// One distribution link. `created_by` is a required text here (a webhook's is
// an optional integer).
struct DistributionLinkInfo {
  std::int64_t id = 0;
  std::int64_t source_repo_id = 0;
  std::string source_repo_name;
  std::int64_t target_repo_id = 0;
  std::string target_repo_name;
  std::vector<std::string> path_patterns;
  bool is_active = false;
  std::string created_by;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_publish_at;

  bool operator==(const DistributionLinkInfo&) const = default;
};

// Result of publishing a link now.
struct PublishDistResult {
  std::int32_t source_files_found = 0;
  std::int32_t files_updated = 0;
  std::int32_t files_skipped_locked = 0;
  std::int32_t files_unchanged = 0;
  std::string commit_hash;

  bool operator==(const PublishDistResult&) const = default;
};

// One file a link would publish.
struct PendingDistFile {
  std::string path;
  std::int32_t source_revision = 0;
  std::string source_hash;
  std::optional<std::string> target_hash;
  std::string status;

  bool operator==(const PendingDistFile&) const = default;
};

// The files of a link pending publication.
struct DistributionStatusInfo {
  std::vector<PendingDistFile> pending_files;
  std::uint64_t total_pending = 0;

  bool operator==(const DistributionStatusInfo&) const = default;
};

// One past publish of a link.
struct DistHistoryEntry {
  std::int64_t id = 0;
  std::string commit_hash;
  std::int32_t files_updated = 0;
  std::int32_t files_skipped = 0;
  std::string published_by;
  std::string created_at;

  bool operator==(const DistHistoryEntry&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(DistributionLinkInfo, QUARVANE_JSON_FIELD(id),
                     QUARVANE_JSON_FIELD(source_repo_id), QUARVANE_JSON_FIELD(source_repo_name),
                     QUARVANE_JSON_FIELD(target_repo_id), QUARVANE_JSON_FIELD(target_repo_name),
                     QUARVANE_JSON_FIELD(path_patterns), QUARVANE_JSON_FIELD(is_active),
                     QUARVANE_JSON_FIELD(created_by), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at), QUARVANE_JSON_FIELD(last_publish_at));

QUARVANE_JSON_RECORD(PublishDistResult, QUARVANE_JSON_FIELD(source_files_found),
                     QUARVANE_JSON_FIELD(files_updated), QUARVANE_JSON_FIELD(files_skipped_locked),
                     QUARVANE_JSON_FIELD(files_unchanged), QUARVANE_JSON_FIELD(commit_hash));

QUARVANE_JSON_RECORD(PendingDistFile, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(source_revision), QUARVANE_JSON_FIELD(source_hash),
                     QUARVANE_JSON_FIELD(target_hash), QUARVANE_JSON_FIELD(status));

QUARVANE_JSON_RECORD(DistributionStatusInfo, QUARVANE_JSON_FIELD(pending_files),
                     QUARVANE_JSON_FIELD(total_pending));

QUARVANE_JSON_RECORD(DistHistoryEntry, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(files_updated), QUARVANE_JSON_FIELD(files_skipped),
                     QUARVANE_JSON_FIELD(published_by), QUARVANE_JSON_FIELD(created_at));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_DISTRIBUTION_RECORDS_H_
