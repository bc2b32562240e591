/*
 * Records administrative changes and serves them as filtered pages. Recording strips secret keys,
 * then numbers and stamps the entry under the mutex; paging walks the list backwards, counting and
 * collecting matches in a single pass. Paging checks nothing itself: it relies on a query that
 * went through checked_audit_query, whose bounds keep the offset in range and whose date forms
 * make plain text comparison follow time.
 */
#include "admin/admin_audit_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>

#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// Keys whose values are secrets in any administration body.
constexpr std::array<std::string_view, 7> kSecretKeys = {
    "password", "new_password", "token", "secret", "url", "headers", "discord_webhook_url",
};

// Erasing by key throws on anything but an object, so null, arrays and plain strings are returned
// as they came.
json without_secrets(json details) {
  if (!details.is_object())
    return details;
  for (std::string_view key : kSecretKeys)
    details.erase(std::string(key));
  return details;
}

// `text` has the shape of `form`, where "9" stands for any digit.
bool has_form(std::string_view text, std::string_view form) {
  // Equal lengths keep text[i] in bounds below.
  if (text.size() != form.size())
    return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // std::isdigit is undefined for negative values, which a plain char may hold; hence the cast.
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (form[i] == '9' ? !digit : text[i] != form[i])
      return false;
  }
  return true;
}

constexpr std::string_view kDayForm = "9999-99-99";
constexpr std::string_view kInstant = "9999-99-99T99:99:99Z";

// An absent bound passes, but an empty string is present and fails both forms.
bool is_date(const std::optional<std::string>& text) {
  return !text || has_form(*text, kDayForm) || has_form(*text, kInstant);
}

}  // namespace

ApiResult<AuditQuery> checked_audit_query(AuditQuery query) {
  // Pages are counted in 32 bits, as clients read them.
  if (query.page < 1 || query.page > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(ApiFailure::bad_request("page must be between 1 and 2147483647"));
  if (query.per_page < 1 || query.per_page > kMaxAuditPerPage) {
    return std::unexpected(ApiFailure::bad_request("per_page must be between 1 and " +
                                                   std::to_string(kMaxAuditPerPage)));
  }
  for (const auto* date : {&query.from, &query.to}) {
    // An absent date counts as valid, so the double dereference in the message has a value to
    // read.
    if (!is_date(*date))
      return std::unexpected(ApiFailure::bad_request("Invalid date: " + **date));
  }
  return query;
}

void AuditLog::record(std::int64_t user_id, const std::string& username, AuditChange change,
                      std::int64_t now) {
  change.details = without_secrets(std::move(change.details));
  std::lock_guard lock(mu_);
  // Numbering and appending share the lock, so ids rise in list order.
  entries_.push_back({next_id_++, user_id, username, std::move(change), format_rfc3339(now)});
}

bool AuditLog::matches(const Entry& e, const AuditQuery& q) const {
  if (q.user_id && e.user_id != *q.user_id)
    return false;
  if (q.action && e.change.action != *q.action)
    return false;
  if (q.entity_type && e.change.entity_type != *q.entity_type)
    return false;
  // A bare day needs no trimming here: "2024-05-02" sorts before "2024-05-02T00:00:00Z", so the
  // whole day is kept.
  if (q.from && e.created_at < *q.from)
    return false;
  if (q.to) {
    // A day names all of it: compare the entry's day alone.
    std::string_view at = e.created_at;
    // Untrimmed, "2024-05-02T00:00:10Z" would sort after "2024-05-02" and drop out of its own last
    // day.
    if (q.to->size() == kDayForm.size())
      at = at.substr(0, kDayForm.size());
    if (at > *q.to)
      return false;
  }
  return true;
}

json AuditLog::page(const AuditQuery& q) const {
  std::lock_guard lock(mu_);
  json items = json::array();
  std::int64_t total = 0;
  // Page 3 of size 2 starts at match 4, counted from zero. The largest checked query gives about
  // 2.1e12, well within 64 bits.
  const std::int64_t first = (q.page - 1) * q.per_page;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!matches(*it, q))
      continue;
    // Before its increment, `total` is this match's index from zero. The loop runs on past a full
    // page, since the reply needs the complete count.
    if (total >= first && total < first + q.per_page) {
      const Entry& e = *it;
      items.push_back({{"id", e.id},
                       {"user_id", e.user_id},
                       {"username", e.username},
                       {"action", e.change.action},
                       {"entity_type", e.change.entity_type},
                       {"entity_id", e.change.entity_id ? json(*e.change.entity_id) : json()},
                       {"details", e.change.details},
                       {"created_at", e.created_at}});
    }
    ++total;
  }
  return {
      {"items", std::move(items)}, {"total", total}, {"page", q.page}, {"per_page", q.per_page}};
}

}  // namespace quarvane::test_server
