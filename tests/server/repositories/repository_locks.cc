/*
 * Manages the per-path edit locks of a repository: taking, renewing, listing and releasing them. A
 * lock is live only while its expiry lies after `now`; expired records may stay in the map, so
 * each reader here tests the time itself or goes through live_lock. Every operation holds the
 * store's mutex throughout, and those that change locks save the state before letting it go.
 * Commits consult the same records to refuse files another user has locked.
 */
#include "repositories/repository_records.h"

#include <algorithm>

#include "common/uuid.h"
#include "core/roles.h"
#include "core/server_clock.h"
#include "repositories/repo_path.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

json lock_info_json(const std::string& id, std::int64_t file_id, const std::string& path,
                    std::int64_t user_id, const std::string& username, std::int64_t acquired,
                    std::int64_t expires) {
  return {{"id", id},
          {"file_id", file_id},
          {"file_path", path},
          {"user_id", user_id},
          {"username", username},
          {"acquired_at", format_rfc3339(acquired)},
          {"expires_at", format_rfc3339(expires)}};
}

}  // namespace

ApiResult<json> RepositoryStore::checkout(std::string_view repo_id, const Actor& actor,
                                          const std::vector<std::string>& paths, bool force,
                                          std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  // All paths are checked before the first lock is touched, so an invalid one leaves nothing half
  // done. Conflicts, in contrast, are settled path by path below, and the other paths are still
  // locked.
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_repository_path(path));
  }
  std::int64_t acquired = 0;
  json failed = json::array();
  json locks = json::array();
  for (const std::string& path : paths) {
    const LockRecord* held = repo->live_lock(path, now);
    if (held != nullptr && held->user_id != actor.id && !force) {
      failed.push_back({{"path", path}, {"locked_by", held->username}});
      continue;
    }
    // Either finds the path's record, live or expired, or creates an empty one. `held` stays
    // usable because inserting into a std::map does not move its entries.
    LockRecord& record = repo->locks[path];
    // A fresh lock, an expired one and a forced takeover all get a new id and acquisition time. A
    // caller renewing their own live lock keeps both, and the renewal is not counted in
    // lock_acquisitions. `held` may point at this same record, so the test has to come before the
    // assignment.
    if (held == nullptr || held->user_id != actor.id) {
      record = LockRecord{common::uuid_v4(), path, actor.id, actor.username, now, 0};
      repo->lock_acquisitions.push_back(now);
    }
    // Set for new and renewed locks alike; the 0 written above is only a placeholder that would
    // count as expired.
    record.expires_at = now + lock_ttl_;
    auto file = repo->files.find(path);
    // A file id of 0 marks a path that has been locked but has no file record.
    std::int64_t file_id = file == repo->files.end() ? 0 : file->second.id;
    locks.push_back(lock_info_json(record.id, file_id, path, record.user_id, record.username,
                                   record.acquired_at, record.expires_at));
    ++acquired;
  }
  save_locked();
  return json{{"locks_acquired", acquired},
              {"locks_failed", failed.size()},
              {"failed", std::move(failed)},
              {"locks", std::move(locks)}};
}

ApiResult<json> RepositoryStore::lock_status(std::string_view repo_id, std::int64_t now) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  json list = json::array();
  for (const auto& [path, l] : repo->locks) {
    // Expired locks are skipped, not erased, because this query is const. One that expires exactly
    // at `now` is already out.
    if (l.expires_at <= now)
      continue;
    auto file = repo->files.find(path);
    std::int64_t file_id = file == repo->files.end() ? 0 : file->second.id;
    list.push_back(
        lock_info_json(l.id, file_id, path, l.user_id, l.username, l.acquired_at, l.expires_at));
  }
  return list;
}

ApiResult<json> RepositoryStore::release(std::string_view repo_id, const Actor& actor,
                                         const std::vector<std::string>& paths, std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_repository_path(path));
  }
  std::int64_t released = 0;
  json not_released = json::array();
  for (const std::string& path : paths) {
    const LockRecord* held = repo->live_lock(path, now);
    // An expired record is tidied away whoever owned it, but appears neither in `released` nor in
    // `not_released`. A path with no record at all passes through here too.
    if (held == nullptr) {
      repo->locks.erase(path);
      continue;
    }
    // Only the owner or a server admin may release a live lock. Refused paths are reported while
    // the rest of the request goes on.
    if (held->user_id != actor.id && !is_server_admin(actor)) {
      not_released.push_back(path);
      continue;
    }
    repo->locks.erase(path);
    ++released;
  }
  save_locked();
  return json{{"released", released}, {"not_released", std::move(not_released)}};
}

// An absent `repo_id` or `user` means no filter on it, so with neither this lists the live locks
// of all repositories in the store. Each entry names its repository, since one list can span
// several.
json RepositoryStore::live_locks(std::optional<std::int64_t> repo_id,
                                 std::optional<std::int64_t> user, std::int64_t now) const {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const auto& repo : repos_) {
    if (repo_id && repo->id != *repo_id)
      continue;
    for (const auto& [path, l] : repo->locks) {
      if (l.expires_at <= now || (user && l.user_id != *user))
        continue;
      auto file = repo->files.find(path);
      json entry = lock_info_json(l.id, file == repo->files.end() ? 0 : file->second.id, path,
                                  l.user_id, l.username, l.acquired_at, l.expires_at);
      entry["repository_id"] = repo->id;
      entry["repository_name"] = repo->name;
      list.push_back(std::move(entry));
    }
  }
  return list;
}

// Finds the lock by id alone, across repositories, with no owner check here: the caller has to
// decide who may do this. An expired lock is answered as not found.
ApiResult<json> RepositoryStore::force_release(std::string_view lock_id, std::int64_t now) {
  std::lock_guard lock(mu_);
  for (const auto& repo : repos_) {
    for (auto it = repo->locks.begin(); it != repo->locks.end(); ++it) {
      const LockRecord& l = it->second;
      if (l.id != lock_id || l.expires_at <= now)
        continue;
      auto file = repo->files.find(l.path);
      // The reply is built before the erase, because `l` refers to the record inside the map.
      // Returning straight afterwards means the erased iterator is never advanced.
      json released = lock_info_json(l.id, file == repo->files.end() ? 0 : file->second.id, l.path,
                                     l.user_id, l.username, l.acquired_at, l.expires_at);
      released["repository_id"] = repo->id;
      released["repository_name"] = repo->name;
      repo->locks.erase(it);
      save_locked();
      return released;
    }
  }
  return std::unexpected(ApiFailure::not_found("Lock not found"));
}

ApiResult<std::int64_t> RepositoryStore::heartbeat(std::string_view repo_id, const Actor& actor,
                                                   const std::vector<std::string>& paths,
                                                   std::int64_t now) {
  std::lock_guard lock(mu_);
  Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  for (const std::string& path : paths) {
    if (!is_valid_repo_path(path))
      return std::unexpected(invalid_repository_path(path));
  }
  std::int64_t extended = 0;
  // Extends only the caller's live locks; an expired one is not revived and needs a new checkout.
  // An empty `paths` means all of them. Named paths the caller has not locked are passed over, so
  // the count can be lower than the number of paths sent.
  for (auto& [path, l] : repo->locks) {
    if (l.user_id != actor.id || l.expires_at <= now)
      continue;
    if (!paths.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
      continue;
    // The new expiry counts from `now`, not from the old expiry, so frequent heartbeats do not add
    // up.
    l.expires_at = now + lock_ttl_;
    ++extended;
  }
  save_locked();
  return extended;
}

}  // namespace quarvane::test_server
