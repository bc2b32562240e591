// Records of a repository's collaboration data: reviews and comments on
// commits, watch-list entries and webhooks. The core reads them from a reply
// and hands them to the web interface unchanged; it never stores them.
//
// Coded texts (`status`, `webhook_type`, `events`, `notify_on`) pass through
// as the server sends them. Records are plain values, safe to copy between
// threads.
#ifndef QUARVANE_RECORDS_COLLABORATION_RECORDS_H_
#define QUARVANE_RECORDS_COLLABORATION_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

// One user's review of one commit.
struct ReviewInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string commit_hash;
  std::int64_t reviewer_id = 0;
  std::string reviewer_name;
  std::string status;
  std::optional<std::string> comment;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ReviewInfo&) const = default;
};

// One comment on a commit, optionally about one file and optionally answering
// another comment.
struct CommentInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string commit_hash;
  std::optional<std::string> file_path;
  std::int64_t author_id = 0;
  std::string author_name;
  std::string body;
  std::optional<std::int64_t> parent_id;
  std::string created_at;
  std::string updated_at;

  bool operator==(const CommentInfo&) const = default;
};

// One watched path pattern of a user.
struct WatchEntry {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::int64_t repository_id = 0;
  std::string path_pattern;
  std::vector<std::string> notify_on;
  std::string created_at;

  bool operator==(const WatchEntry&) const = default;
};

// One webhook of a repository. `headers` is required but may hold null;
// `template` is optional (null or absent: none). Unlike a distribution link's,
// `created_by` is an optional user id, not a text.
struct WebhookInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string name;
  std::string url;
  std::string webhook_type;
  std::vector<std::string> events;
  bool enabled = false;
  json::JsonValue headers;
  std::optional<json::JsonValue> template_;  // key "template"
  std::optional<std::int64_t> created_by;
  std::string created_at;
  std::string updated_at;

  bool operator==(const WebhookInfo&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(ReviewInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(reviewer_id),
                     QUARVANE_JSON_FIELD(reviewer_name), QUARVANE_JSON_FIELD(status),
                     QUARVANE_JSON_FIELD(comment), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(CommentInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(file_path),
                     QUARVANE_JSON_FIELD(author_id), QUARVANE_JSON_FIELD(author_name),
                     QUARVANE_JSON_FIELD(body), QUARVANE_JSON_FIELD(parent_id),
                     QUARVANE_JSON_FIELD(created_at), QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(WatchEntry, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(repository_id), QUARVANE_JSON_FIELD(path_pattern),
                     QUARVANE_JSON_FIELD(notify_on), QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(WebhookInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(name), QUARVANE_JSON_FIELD(url),
                     QUARVANE_JSON_FIELD(webhook_type), QUARVANE_JSON_FIELD(events),
                     QUARVANE_JSON_FIELD(enabled), QUARVANE_JSON_FIELD(headers),
                     QUARVANE_JSON_FIELD_NAMED(template_, "template"),
                     QUARVANE_JSON_FIELD(created_by), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_COLLABORATION_RECORDS_H_
