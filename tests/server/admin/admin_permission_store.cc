/*
 * Keeps the permission rules in one vector in creation order and works out which of them decides
 * for a user on a path. Requests are checked field by field before the mutex is taken, so a
 * refused one leaves the rules untouched. Under the mutex a rule is then appended, changed or
 * erased, and the answer is built from it before the lock is released. The test of a path filters
 * the rules by repository, subject and pattern, and keeps the best one in a single pass.
 */
#include "admin/admin_permission_store.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

ApiFailure rule_not_found() {
  return ApiFailure::not_found("Permission rule not found");
}

std::string_view without_leading_slash(std::string_view text) {
  return text.starts_with('/') ? text.substr(1) : text;
}

// Plain backtracking: patterns are short and written by administrators.
bool glob(std::string_view pattern, std::string_view path) {
  // The pattern has to use up the whole path: README.md does not match README.mdx, because the x
  // is left over.
  if (pattern.empty())
    return path.empty();
  // Tested before the single star; otherwise ** would be read as two single stars and stop at the
  // first slash. The bound is inclusive, so ** may take nothing or all that is left.
  if (pattern.starts_with("**")) {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (glob(pattern.substr(2), path.substr(skip)))
        return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (glob(pattern.substr(1), path.substr(skip)))
        return true;
      // Checked after the attempt at the same position, so the star may end just before a slash
      // but never pass it. On Maps/A.umap a final * tries up to the slash after Maps, finds text
      // left over each time and gives up.
      if (skip < path.size() && path[skip] == '/')
        return false;
    }
    return false;
  }
  if (path.empty())
    return false;
  // A ? takes exactly one character and refuses a slash; other characters are compared as they
  // are, case included.
  const bool same = pattern[0] == '?' ? path[0] != '/' : pattern[0] == path[0];
  return same && glob(pattern.substr(1), path.substr(1));
}

ApiResult<std::string> checked_level(std::string level) {
  if (level != "write" && level != "read" && level != "none")
    return std::unexpected(ApiFailure::bad_request("permission_level must be write, read or none"));
  return level;
}

ApiResult<std::int32_t> checked_priority(std::int64_t priority) {
  // The range is tested before the cast, which would otherwise change the value: 2147483648 is
  // refused, 2147483647 is kept.
  if (priority < std::numeric_limits<std::int32_t>::min() ||
      priority > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(ApiFailure::bad_request("priority is out of range"));
  return static_cast<std::int32_t>(priority);
}

}  // namespace

bool permission_pattern_matches(std::string_view pattern, std::string_view path) {
  pattern = without_leading_slash(pattern);
  path = without_leading_slash(path);
  if (pattern.ends_with("/**") && path == pattern.substr(0, pattern.size() - 3))
    return true;
  return glob(pattern, path);
}

// Called with mu_ held; the names of the subject are looked up at that moment, not stored in the
// rule.
json PermissionStore::info(const Rule& r) const {
  json out = {{"id", r.id}, {"repository_id", r.repository_id}};
  write_access_subject(out, r.subject, users_, groups_);
  out["path_pattern"] = r.path_pattern;
  out["permission_level"] = r.permission_level;
  out["priority"] = r.priority;
  out["created_at"] = format_rfc3339(r.created_at);
  return out;
}

// The caller must hold mu_. The pointer leads into rules_, so it is good only until a rule is
// added or erased.
PermissionStore::Rule* PermissionStore::find_locked(std::int64_t repo, std::int64_t rule) {
  auto it = std::ranges::find_if(
      rules_, [&](const Rule& r) { return r.id == rule && r.repository_id == repo; });
  return it == rules_.end() ? nullptr : &*it;
}

json PermissionStore::list(std::int64_t repo) {
  std::lock_guard lock(mu_);
  // Pointers are sorted instead of the rules, which keeps rules_ itself in creation order.
  std::vector<const Rule*> of_repo;
  for (const Rule& r : rules_) {
    if (r.repository_id == repo)
      of_repo.push_back(&r);
  }
  // Stability gives the oldest-first order among equals: ids 1, 2, 3 with priorities 5, 9, 5 are
  // listed as 2, 1, 3.
  std::ranges::stable_sort(of_repo,
                           [](const Rule* a, const Rule* b) { return a->priority > b->priority; });
  json out = json::array();
  for (const Rule* r : of_repo)
    out.push_back(info(*r));
  return out;
}

ApiResult<json> PermissionStore::create(std::int64_t repo, const json& body, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto subject = read_access_subject(body, users_, groups_);
  if (!subject)
    return std::unexpected(subject.error());
  auto pattern = required(text_field(body, "path_pattern"), "path_pattern");
  auto level = required(text_field(body, "permission_level"), "permission_level");
  auto priority = required(int_field(body, "priority"), "priority");
  if (!pattern || !level || !priority)
    return std::unexpected(!pattern ? pattern.error() : !level ? level.error() : priority.error());
  if (pattern->empty())
    return std::unexpected(ApiFailure::bad_request("path_pattern must not be empty"));
  auto checked = checked_level(*level);
  auto rank = checked_priority(*priority);
  if (!checked || !rank)
    return std::unexpected(!checked ? checked.error() : rank.error());
  std::lock_guard lock(mu_);
  // The id is taken under the mutex and only once all checks have passed, so a refused request
  // uses none up. Ids only grow, so a removed rule's id is not given out again.
  rules_.push_back({next_id_++, repo, *subject, *pattern, *checked, *rank, now});
  return info(rules_.back());
}

ApiResult<json> PermissionStore::update(std::int64_t repo, std::int64_t rule, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  for (const char* key : {"path_pattern", "permission_level", "priority"}) {
    if (body.contains(key) && body[key].is_null())
      return std::unexpected(ApiFailure::bad_request(std::string(key) + " cannot be null"));
  }
  // Two layers: the result tells whether the field could be read, the optional inside it whether
  // the key was there at all.
  auto pattern = text_field(body, "path_pattern");
  auto level = text_field(body, "permission_level");
  auto priority = int_field(body, "priority");
  if (!pattern || !level || !priority)
    return std::unexpected(!pattern ? pattern.error() : !level ? level.error() : priority.error());
  if (*pattern && (*pattern)->empty())
    return std::unexpected(ApiFailure::bad_request("path_pattern must not be empty"));
  // Checked values wait here until everything has passed, so a bad priority cannot leave a rule
  // with only its level changed.
  std::optional<std::string> new_level;
  if (*level) {
    auto checked = checked_level(**level);
    if (!checked)
      return std::unexpected(checked.error());
    new_level = *checked;
  }
  std::optional<std::int32_t> new_priority;
  if (*priority) {
    auto rank = checked_priority(**priority);
    if (!rank)
      return std::unexpected(rank.error());
    new_priority = *rank;
  }
  std::lock_guard lock(mu_);
  Rule* r = find_locked(repo, rule);
  if (r == nullptr)
    return std::unexpected(rule_not_found());
  if (*pattern)
    r->path_pattern = **pattern;
  if (new_level)
    r->permission_level = *new_level;
  if (new_priority)
    r->priority = *new_priority;
  return info(*r);
}

ApiResult<json> PermissionStore::remove(std::int64_t repo, std::int64_t rule) {
  std::lock_guard lock(mu_);
  Rule* r = find_locked(repo, rule);
  if (r == nullptr)
    return std::unexpected(rule_not_found());
  // Taken before the erase, which moves later rules into the slot r points to or drops the slot.
  json removed = info(*r);
  rules_.erase(rules_.begin() + (r - rules_.data()));
  return removed;
}

ApiResult<json> PermissionStore::test(std::int64_t repo, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto user = required(int_field(body, "user_id"), "user_id");
  auto path = required(text_field(body, "path"), "path");
  if (!user || !path)
    return std::unexpected(!user ? user.error() : path.error());
  auto account = users_.find(*user);
  if (!account)
    return std::unexpected(ApiFailure::not_found("User not found"));
  const std::vector<std::int64_t> groups = groups_.groups_of(*user);

  std::lock_guard lock(mu_);
  const Rule* best = nullptr;
  // A group rule of priority 10 beats the user's own rule of priority 5; with both at 10 the
  // user's own wins. Between two of the same kind the lower id wins, which is the older rule.
  auto outranks = [](const Rule& a, const Rule& b) {
    if (a.priority != b.priority)
      return a.priority > b.priority;
    if (a.subject.user_id.has_value() != b.subject.user_id.has_value())
      return a.subject.user_id.has_value();
    return a.id < b.id;
  };
  for (const Rule& r : rules_) {
    // A group rule has no user_id, and an empty optional never equals a number, so it can match
    // only through the user's groups.
    const bool mine =
        r.subject.user_id == *user ||
        (r.subject.group_id && std::ranges::find(groups, *r.subject.group_id) != groups.end());
    if (r.repository_id != repo || !mine || !permission_pattern_matches(r.path_pattern, *path))
      continue;
    if (best == nullptr || outranks(r, *best))
      best = &r;
  }
  json out = {{"user_id", account->id}, {"username", account->username}, {"path", *path}};
  if (best == nullptr) {
    out.update({{"effective_permission", "write"},
                {"matched_rule_id", nullptr},
                {"matched_pattern", nullptr},
                {"source", "default"}});
    return out;
  }
  std::string source = "user";
  // If the group's name is not found, the source is "group " with nothing after it.
  if (best->subject.group_id)
    source = "group " + groups_.name_of(*best->subject.group_id).value_or("");
  out.update({{"effective_permission", best->permission_level},
              {"matched_rule_id", best->id},
              {"matched_pattern", best->path_pattern},
              {"source", source}});
  return out;
}

}  // namespace quarvane::test_server
