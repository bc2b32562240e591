// Records of the administration pages for access, audit and maintenance:
// locks as administrators see them, permission tests, notification settings,
// commit templates, the audit log, repository files (deleted ones included),
// garbage collection and obliterate results.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_ADMIN_MAINTENANCE_RECORDS_H_
#define QUARVANE_RECORDS_ADMIN_MAINTENANCE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

// One file lock; `id` is text while the other ids are integers.
struct AdminLockInfo {
  std::string id;
  std::int64_t file_id = 0;
  std::string file_path;
  std::int64_t repository_id = 0;
  std::string repository_name;
  std::int64_t user_id = 0;
  std::string username;
  std::string acquired_at;
  std::string expires_at;

  bool operator==(const AdminLockInfo&) const = default;
};

// The permission a user has on a path, and the rule that decided it.
struct TestPermissionResult {
  std::int64_t user_id = 0;
  std::string username;
  std::string path;
  std::string effective_permission;
  std::optional<std::int64_t> matched_rule_id;
  std::optional<std::string> matched_pattern;
  std::string source;

  bool operator==(const TestPermissionResult&) const = default;
};

struct NotificationSettings {
  std::int64_t repository_id = 0;
  std::optional<std::string> discord_webhook_url;

  bool operator==(const NotificationSettings&) const = default;
};

// One commit template; `required` defaults to false.
struct CommitTemplate {
  std::string name;
  std::string template_;  // key "template"
  bool required = false;

  bool operator==(const CommitTemplate&) const = default;
};

// One audit-log entry. `details` is any JSON value; null or absent: none.
struct AuditEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> username;
  std::string action;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  std::optional<json::JsonValue> details;
  std::string created_at;

  bool operator==(const AuditEntry&) const = default;
};

// One page of the audit log; `total` is 64-bit, the page numbers 32-bit.
struct PaginatedAudit {
  std::vector<AuditEntry> items;
  std::int64_t total = 0;
  std::int32_t page = 0;
  std::int32_t per_page = 0;

  bool operator==(const PaginatedAudit&) const = default;
};

// One file of a repository as the administration file list shows it.
struct RepoFileInfo {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int32_t> current_revision;
  std::int64_t file_size = 0;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;

  bool operator==(const RepoFileInfo&) const = default;
};

// Outcome of garbage collection (preview or run); `phantom_files_deleted`
// defaults to 0 and may be left off the end of the array form.
struct GcResult {
  std::uint64_t revisions_deleted = 0;
  std::uint64_t revision_chunks_deleted = 0;
  std::uint64_t orphan_chunks_deleted = 0;
  std::uint64_t files_scanned = 0;
  std::uint64_t phantom_files_deleted = 0;

  bool operator==(const GcResult&) const = default;
};

// Outcome of obliterating one batch of paths.
struct ObliterateResult {
  std::uint64_t files_deleted = 0;
  std::uint64_t revisions_deleted = 0;
  std::uint64_t chunks_deleted = 0;

  bool operator==(const ObliterateResult&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(AdminLockInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(file_id),
                     QUARVANE_JSON_FIELD(file_path), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(repository_name), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(acquired_at),
                     QUARVANE_JSON_FIELD(expires_at));

QUARVANE_JSON_RECORD(TestPermissionResult, QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(effective_permission),
                     QUARVANE_JSON_FIELD(matched_rule_id), QUARVANE_JSON_FIELD(matched_pattern),
                     QUARVANE_JSON_FIELD(source));

QUARVANE_JSON_RECORD(NotificationSettings, QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(discord_webhook_url));

QUARVANE_JSON_RECORD(CommitTemplate, QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD_NAMED(template_, "template"),
                     QUARVANE_JSON_DEFAULTED(required));

QUARVANE_JSON_RECORD(AuditEntry, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(action),
                     QUARVANE_JSON_FIELD(entity_type), QUARVANE_JSON_FIELD(entity_id),
                     QUARVANE_JSON_FIELD(details), QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(PaginatedAudit, QUARVANE_JSON_FIELD(items), QUARVANE_JSON_FIELD(total),
                     QUARVANE_JSON_FIELD(page), QUARVANE_JSON_FIELD(per_page));

QUARVANE_JSON_RECORD(RepoFileInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(current_revision), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_FIELD(is_deleted), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(GcResult, QUARVANE_JSON_FIELD(revisions_deleted),
                     QUARVANE_JSON_FIELD(revision_chunks_deleted),
                     QUARVANE_JSON_FIELD(orphan_chunks_deleted), QUARVANE_JSON_FIELD(files_scanned),
                     QUARVANE_JSON_DEFAULTED(phantom_files_deleted));

QUARVANE_JSON_RECORD(ObliterateResult, QUARVANE_JSON_FIELD(files_deleted),
                     QUARVANE_JSON_FIELD(revisions_deleted), QUARVANE_JSON_FIELD(chunks_deleted));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_ADMIN_MAINTENANCE_RECORDS_H_
