/*
 * Answers the read side of the store: listings, changes since a revision, per-user status,
 * history, deletions, snapshots and single versions. Each query takes the mutex, finds the active
 * repository and builds its reply from the version lists, where the last entry is the current
 * state. Replies with content hashes work in two phases: entries are gathered under the mutex, and
 * unknown digests are filled in after it is released. note_served is the one writer here, and
 * file_status reads what it records.
 */
#include "repositories/repository_records.h"

#include <algorithm>

#include "core/server_clock.h"
#include "repositories/repo_path.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// Content hashes a reply still needs: entry `index` of the reply's list gets
// the digest under `key`. Filled in after the store's lock is let go, so a
// first listing of large files does not stall every other request.
struct PendingDigests {
  // Sharing ownership keeps the digest alive after the mutex is released, even if the file's
  // record is removed meanwhile.
  struct Slot {
    std::size_t index;
    std::shared_ptr<ContentDigest> digest;
  };
  const char* key;
  std::vector<Slot> slots;

  // The digest's text when known, else null for now and a slot to fill.
  json take(std::size_t index, const std::shared_ptr<ContentDigest>& digest) {
    if (auto hex = digest->value())
      return *hex;
    slots.push_back({index, digest});
    return nullptr;
  }
  // Call this without the store's mutex and before the list is reordered or shortened, since slots
  // address entries by position. All digests go to resolve_all together before each one is read.
  void fill(json& list, const ChunkStore& chunks) const {
    std::vector<std::shared_ptr<ContentDigest>> digests;
    for (const Slot& slot : slots)
      digests.push_back(slot.digest);
    resolve_all(digests, chunks);
    for (const Slot& slot : slots)
      list[slot.index][key] = slot.digest->resolve(chunks);
  }
};

// `holder`: whose live lock the file has; `held`: the revision the caller
// was last served or committed.
const char* file_state_name(const FileVersion& latest, std::optional<std::int64_t> holder,
                            std::int64_t caller, std::optional<std::int32_t> held) {
  // The order decides: a deletion hides any lock, and a lock hides the revision comparison.
  // "modified" means only that the caller holds the lock; no content is compared. With the latest
  // revision at 5, a caller last served 5 gets "pristine", while one served 3, or nothing, gets
  // "out_of_date".
  if (latest.is_delete)
    return "deleted";
  if (holder)
    return *holder == caller ? "modified" : "locked";
  return held && *held >= latest.revision ? "pristine" : "out_of_date";
}

}  // namespace

ApiResult<json> RepositoryStore::list_files(std::string_view repo_id, std::size_t limit,
                                            const ChunkStore& chunks) const {
  json list = json::array();
  PendingDigests pending{"content_hash", {}};
  {
    std::lock_guard lock(mu_);
    const Repository* repo = find_active(repo_id);
    if (repo == nullptr)
      return std::unexpected(repository_not_found());
    // The map is ordered by path, so `limit` keeps the first paths in that order; a limit of 0
    // gives an empty list. Deleted files are listed too and count towards it.
    for (const auto& [path, file] : repo->files) {
      if (list.size() >= limit)
        break;
      const FileVersion& v = file.latest();
      // list.size() is read before the entry is appended, so it is the index this entry will get.
      // A deletion has no digest and must not reach take().
      list.push_back({{"id", file.id},
                      {"repository_id", repo->id},
                      {"path", path},
                      {"current_revision", v.revision},
                      {"file_size", v.size},
                      {"content_hash",
                       v.is_delete ? json(nullptr) : pending.take(list.size(), v.content_hash)},
                      {"is_deleted", v.is_delete},
                      {"created_at", format_rfc3339(file.created_at)},
                      {"updated_at", format_rfc3339(file.updated_at)}});
    }
  }
  // The scope above has released the mutex; the list and the shared digests are all this step
  // needs.
  pending.fill(list, chunks);
  return list;
}

ApiResult<json> RepositoryStore::sync_changes(std::string_view repo_id, std::int64_t since) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    const FileVersion& v = file.latest();
    // `since` is exclusive: with 5, a file at revision 5 is left out and one at 6 is sent. Only
    // the latest version counts, so a file changed at 6 and 8 appears once, as 8. Deleted files
    // are left out here; deletions() lists them.
    if (v.revision <= since || v.is_delete)
      continue;
    list.push_back({{"path", path}, {"revision_number", v.revision}, {"file_size", v.size}});
  }
  return list;
}

ApiResult<json> RepositoryStore::file_status(std::string_view repo_id, const Actor& actor,
                                             const std::vector<std::string>& paths,
                                             std::int64_t now, const ChunkStore& chunks) const {
  json list = json::array();
  PendingDigests pending{"server_hash", {}};
  {
    std::lock_guard lock(mu_);
    const Repository* repo = find_active(repo_id);
    if (repo == nullptr)
      return std::unexpected(repository_not_found());
    for (const std::string& path : paths) {
      // One invalid path fails the whole request, and the entries gathered so far are dropped.
      if (!is_valid_repo_path(path))
        return std::unexpected(invalid_repository_path(path));
      json entry = {{"path", path}};
      auto it = repo->files.find(path);
      const LockRecord* held = repo->live_lock(path, now);
      // A path can be locked before it is ever committed, so an "untracked" entry may still name a
      // lock holder below.
      if (it == repo->files.end()) {
        entry["state"] = "untracked";
        entry["current_revision"] = nullptr;
        entry["server_hash"] = nullptr;
      } else {
        const FileVersion& v = it->second.latest();
        auto had = repo->held.find({actor.id, path});
        // The caller's held revision is known only since the last restart; without one, an
        // unlocked file reads as "out_of_date" until it is served or committed again.
        entry["state"] =
            file_state_name(v, held ? std::optional(held->user_id) : std::nullopt, actor.id,
                            had == repo->held.end() ? std::nullopt : std::optional(had->second));
        entry["current_revision"] = v.revision;
        entry["server_hash"] =
            v.is_delete ? json(nullptr) : pending.take(list.size(), v.content_hash);
      }
      entry["locked_by"] = held ? json(held->username) : json(nullptr);
      entry["lock_expires_at"] = held ? json(format_rfc3339(held->expires_at)) : json(nullptr);
      list.push_back(std::move(entry));
    }
  }
  pending.fill(list, chunks);
  return list;
}

ApiResult<json> RepositoryStore::history(std::string_view repo_id, std::optional<std::string> path,
                                         std::int64_t limit, std::int64_t offset) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  json list = json::array();
  std::int64_t skipped = 0;
  // Walks from the newest commit back. `offset` counts only commits that touch `path`, when one is
  // given: with matching commits c1 to c4, offset 1 and limit 2 give c3 and c2. A matching commit
  // is returned with all its files, not just that path.
  for (auto it = repo->commits.rbegin(); it != repo->commits.rend(); ++it) {
    if (static_cast<std::int64_t>(list.size()) >= limit)
      break;
    const CommitRecord& c = *it;
    bool touches = !path || std::any_of(c.files.begin(), c.files.end(),
                                        [&](const auto& f) { return f.path == *path; });
    if (!touches)
      continue;
    if (skipped++ < offset)
      continue;
    json files = json::array();
    for (const auto& f : c.files) {
      files.push_back({{"path", f.path},
                       {"revision_number", f.revision},
                       {"file_size", f.size},
                       {"is_delete", f.is_delete}});
    }
    list.push_back({{"commit_hash", c.commit_hash},
                    {"message", c.message},
                    {"author", c.author},
                    {"created_at", format_rfc3339(c.created_at)},
                    {"files", std::move(files)}});
  }
  return list;
}

ApiResult<json> RepositoryStore::deletions(std::string_view repo_id) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    if (file.latest().is_delete)
      list.push_back(path);
  }
  return list;
}

ApiResult<json> RepositoryStore::snapshot(std::string_view repo_id,
                                          std::string_view commit_hash) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  // commit_named has only a non-const form; the cast is for the lookup, and the record is only
  // read.
  const CommitRecord* commit = const_cast<Repository*>(repo)->commit_named(commit_hash);
  if (commit == nullptr) {
    return std::unexpected(ApiFailure::not_found("Commit not found", "COMMIT_NOT_FOUND"));
  }
  json list = json::array();
  for (const auto& [path, file] : repo->files) {
    // Takes each file as it stood at the commit's highest revision, whichever commit wrote it. At
    // 7, a file with versions 3 and 9 appears as 3, and a file first committed at 9 is absent.
    const FileVersion* v = file.at(commit->max_revision);
    if (v == nullptr || v->is_delete)
      continue;
    list.push_back({{"path", path}, {"revision_number", v->revision}, {"file_size", v->size}});
  }
  return list;
}

ApiResult<FileVersion> RepositoryStore::content_version(
    std::string_view repo_id, std::string_view path, std::optional<std::int64_t> revision) const {
  std::lock_guard lock(mu_);
  const Repository* repo = find_active(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  auto it = repo->files.find(std::string(path));
  if (it == repo->files.end()) {
    return std::unexpected(ApiFailure::not_found("File not found", "FILE_NOT_FOUND"));
  }
  // at() accepts a revision between versions: for versions 4 and 9, asking for 6 gives 4, and
  // asking for 3 gives "Revision not found". Without a revision the latest is used.
  const FileVersion* v = revision ? it->second.at(*revision) : &it->second.latest();
  if (v == nullptr) {
    return std::unexpected(ApiFailure::not_found("Revision not found", "REVISION_NOT_FOUND"));
  }
  if (v->is_delete) {
    return std::unexpected(ApiFailure::not_found("File is deleted", "FILE_NOT_FOUND"));
  }
  // Returned by value, so the caller can go on using it after the mutex is released and the
  // version list changes.
  return *v;
}

void RepositoryStore::note_served(std::string_view repo_id, std::int64_t user,
                                  const std::string& path, std::int32_t revision) {
  std::lock_guard lock(mu_);
  // An unknown repository is ignored. The new value replaces the old even when it is lower, so
  // being served an older revision makes file_status report "out_of_date" again.
  if (Repository* repo = find_active(repo_id))
    repo->held[{user, path}] = revision;
}

}  // namespace quarvane::test_server
