// AuditLog: one entry per administrative change, kept in memory, read back
// newest first one page at a time with optional filters. The author's name
// is kept as it was at the time, so an entry outlives its author's account.
// Details never hold a secret: keys that carry passwords, tokens, webhook
// addresses or headers are dropped whoever records the entry. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_AUDIT_LOG_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_AUDIT_LOG_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

// What changed: the actions and entity types are the administration
// pages' filter values ("create", "update", "delete", "reset_password",
// "force_release", "add_member", "remove_member"; "user", "group",
// "permission", "lock", ...).
struct AuditChange {
  std::string action;
  std::string entity_type;
  std::optional<std::int64_t> entity_id;
  nlohmann::json details;  // null: none
};

// One page's request. `from` and `to` are "YYYY-MM-DD" (a whole day, both
// ends included) or "YYYY-MM-DDTHH:MM:SSZ".
struct AuditQuery {
  std::int64_t page = 1;
  std::int64_t per_page = 50;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> action;
  std::optional<std::string> entity_type;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

inline constexpr std::int64_t kMaxAuditPerPage = 1000;

// 400 for a page outside 1..2^31-1, a page size outside 1..kMaxAuditPerPage or a date
// of another form.
ApiResult<AuditQuery> checked_audit_query(AuditQuery query);

class AuditLog {
 public:
  void record(std::int64_t user_id, const std::string& username, AuditChange change,
              std::int64_t now);
  // PaginatedAudit: {items, total, page, per_page}; `total` counts every
  // matching entry, `items` holds the page's share of them.
  nlohmann::json page(const AuditQuery& query) const;

 private:
  struct Entry {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string username;
    AuditChange change;
    std::string created_at;  // RFC 3339, so text order is time order
  };
  bool matches(const Entry& entry, const AuditQuery& query) const;

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_AUDIT_LOG_H_
