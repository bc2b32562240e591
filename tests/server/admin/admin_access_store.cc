/*
 * Keeps two lists of grants in memory, administrators and build access, and turns their rows into
 * JSON replies. A grant call first checks the body and resolves its subject, then takes the mutex
 * to look for a duplicate and append in one step, so two equal requests cannot both succeed. Rows
 * hold ids alone; the private builders look names up while a reply is made. Those builders take no
 * lock themselves and are called with the mutex already held, which a plain std::mutex requires,
 * as locking it twice on one thread is undefined.
 */
#include "admin/admin_access_store.h"

#include <algorithm>

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

// Null when the granter's account can no longer be found; the grant itself does not depend on it.
json AccessStore::granted_by(std::int64_t user) const {
  auto account = users_.find(user);
  return account ? json(account->username) : json();
}

// The account may be gone by the time this second lookup runs, so an empty name stands in where
// there is nothing to dereference.
json AccessStore::admin_info(const AdminGrant& g, const GrantRepository& repo) const {
  auto account = users_.find(g.user_id);
  return {{"user_id", g.user_id},
          {"username", account ? account->username : std::string()},
          {"repository_id", repo.id},
          {"repository_name", repo.name},
          {"granted_by_username", granted_by(g.granted_by)},
          {"created_at", format_rfc3339(g.created_at)}};
}

json AccessStore::build_info(const BuildGrant& g) const {
  json out = {{"id", g.id}, {"repository_id", g.repository_id}};
  write_access_subject(out, g.subject, users_, groups_);
  out["granted_by_username"] = granted_by(g.granted_by);
  out["created_at"] = format_rfc3339(g.created_at);
  return out;
}

json AccessStore::admins(const GrantRepository& repo) {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const AdminGrant& g : admins_) {
    // A row whose account is gone is passed over here, not erased from the list.
    if (g.repository_id == repo.id && users_.find(g.user_id))
      out.push_back(admin_info(g, repo));
  }
  return out;
}

bool AccessStore::administers(std::int64_t repo, std::int64_t user) {
  std::lock_guard lock(mu_);
  return std::any_of(admins_.begin(), admins_.end(), [&](const AdminGrant& g) {
    return g.repository_id == repo && g.user_id == user;
  });
}

ApiResult<json> AccessStore::grant_admin(const GrantRepository& repo, const json& body,
                                         std::int64_t granted_by, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto user = required(int_field(body, "user_id"), "user_id");
  if (!user)
    return std::unexpected(user.error());
  if (!users_.find(*user))
    return std::unexpected(ApiFailure::not_found("User not found"));
  std::lock_guard lock(mu_);
  for (const AdminGrant& g : admins_) {
    if (g.repository_id == repo.id && g.user_id == *user)
      return std::unexpected(ApiFailure::conflict("User is already an admin of this repository"));
  }
  // Positional: repository, user, granter, time. All four are the same integer type, so a swap
  // would compile unnoticed.
  admins_.push_back({repo.id, *user, granted_by, now});
  return admin_info(admins_.back(), repo);
}

ApiResult<json> AccessStore::revoke_admin(std::int64_t repo, std::int64_t user) {
  std::lock_guard lock(mu_);
  // grant_admin refuses duplicates, so this removes one row at most; a count of zero means there
  // was no such grant.
  if (std::erase_if(admins_, [&](const AdminGrant& g) {
        return g.repository_id == repo && g.user_id == user;
      }) == 0)
    return std::unexpected(ApiFailure::not_found("Repository admin not found"));
  return json(nullptr);
}

json AccessStore::build_access(std::int64_t repo) {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const BuildGrant& g : builds_) {
    if (g.repository_id == repo)
      out.push_back(build_info(g));
  }
  return out;
}

ApiResult<json> AccessStore::grant_build_access(std::int64_t repo, const json& body,
                                                std::int64_t granted_by, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto subject = read_access_subject(body, users_, groups_);
  if (!subject)
    return std::unexpected(subject.error());
  std::lock_guard lock(mu_);
  for (const BuildGrant& g : builds_) {
    // Equality compares both optionals, so user 7 and group 7 are different subjects.
    if (g.repository_id == repo && g.subject == *subject)
      return std::unexpected(ApiFailure::conflict("Build access already granted"));
  }
  // The counter moves under the lock and never goes back: after grants 1 and 2, revoking 2 still
  // makes the next one 3.
  builds_.push_back({next_build_id_++, repo, *subject, granted_by, now});
  return build_info(builds_.back());
}

ApiResult<json> AccessStore::revoke_build_access(std::int64_t repo, std::int64_t grant) {
  std::lock_guard lock(mu_);
  // Both ids must match, so a grant of another repository gets the same 404 as one that does not
  // exist.
  auto it = std::ranges::find_if(
      builds_, [&](const BuildGrant& g) { return g.id == grant && g.repository_id == repo; });
  if (it == builds_.end())
    return std::unexpected(ApiFailure::not_found("Build access grant not found"));
  // Built before the erase, which leaves `it` invalid.
  json removed = build_info(*it);
  builds_.erase(it);
  return removed;
}

}  // namespace quarvane::test_server
