/*
 * Takes revisions out of a repository, either whole files by path or old revisions chosen by a
 * retention plan, and names the chunk hashes that nothing refers to afterwards. Both ways hold mu_
 * throughout, collect the hashes of the doomed versions first, then edit files, locks and commits,
 * save, and last check those hashes against what is left. The check spans all repositories because
 * they can share a chunk. A preview works out the same answer from the selection and changes
 * nothing.
 */
#include "repositories/repository_records.h"

#include <algorithm>
#include <limits>
#include <set>

namespace quarvane::test_server {

using nlohmann::json;

namespace {

void add_chunk_hashes(const FileVersion& version, std::unordered_set<std::string>& out) {
  for (const ChunkRef& c : version.chunks)
    out.insert(c.hash);
}

}  // namespace

// The caller must hold mu_; std::mutex is not recursive, so the methods here that hold it cannot
// call referenced_chunks. Deleted repositories count too, since they can be restored. Only file
// versions are walked: a chunk list kept in a commit does not hold a chunk.
std::unordered_set<std::string> RepositoryStore::referenced_chunks_locked() const {
  std::unordered_set<std::string> referenced;
  for (const auto& repo : repos_) {
    for (const auto& [path, file] : repo->files) {
      for (const FileVersion& v : file.versions)
        add_chunk_hashes(v, referenced);
    }
  }
  return referenced;
}

std::unordered_set<std::string> RepositoryStore::referenced_chunks() const {
  std::lock_guard lock(mu_);
  return referenced_chunks_locked();
}

// Call it after the versions are erased, or they would still count as references and nothing would
// be released. With candidates a and b, and b also used by another file, the answer is just a.
std::vector<std::string> RepositoryStore::released_locked(
    const std::unordered_set<std::string>& candidates) const {
  std::unordered_set<std::string> referenced = referenced_chunks_locked();
  std::vector<std::string> released;
  for (const std::string& hash : candidates) {
    if (!referenced.contains(hash))
      released.push_back(hash);
  }
  // Set iteration order is unspecified; sorting gives callers a stable list.
  std::ranges::sort(released);
  return released;
}

ApiResult<Removal> RepositoryStore::obliterate(std::string_view repo_id,
                                               const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  Removal removal;
  std::unordered_set<std::string> candidates;
  std::unordered_set<std::string> gone;
  for (const std::string& path : paths) {
    auto it = repo->files.find(path);
    // Also skips a path given twice, as its first turn erased it. For paths a, a, x, where only a
    // exists with 3 versions, files is 1, revisions 3 and files_scanned 3.
    if (it == repo->files.end())
      continue;
    ++removal.files;
    removal.revisions += it->second.versions.size();
    // The hashes must be read before the erase below destroys the versions.
    for (const FileVersion& v : it->second.versions)
      add_chunk_hashes(v, candidates);
    repo->files.erase(it);
    repo->locks.erase(path);
    gone.insert(path);
  }
  removal.files_scanned = paths.size();
  if (!gone.empty()) {
    for (CommitRecord& commit : repo->commits)
      commit.forget_files([&](const CommitRecord::File& f) { return gone.contains(f.path); });
    save_locked();
  }
  removal.released = released_locked(candidates);
  return removal;
}

// Only reads the repository: the choice goes into the returned selection and the counts into
// `removal`, so a preview and a real run share it.
RepositoryStore::GarbageSelection RepositoryStore::Repository::select_garbage(
    const GcPlan& plan, Removal& removal) const {
  // With now at 1000000, which is 11 whole days, 10 days give a cutoff of 136000, while 90 days
  // give the minimum and nothing is old enough.
  const std::int64_t days = std::max<std::int64_t>(plan.retention_days, 0);
  const std::size_t keep =
      static_cast<std::size_t>(std::max<std::int64_t>(plan.min_revisions_to_keep, 0));
  // Whole days in seconds, saturated: a retention of centuries keeps all.
  const std::int64_t cutoff = days > (plan.now / 86400) ? std::numeric_limits<std::int64_t>::min()
                                                        : plan.now - days * 86400;
  GarbageSelection selection;
  for (const auto& [path, file] : files) {
    ++removal.files_scanned;
    const std::size_t n = file.versions.size();
    // The comparison keeps the unsigned subtraction from wrapping when a file has fewer versions
    // than `keep`. Versions are oldest first, so 7 versions with keep 5 leave indexes 0 and 1 open
    // to removal.
    const std::size_t removable = n > keep ? n - keep : 0;
    for (std::size_t i = 0; i < removable; ++i) {
      const FileVersion& v = file.versions[i];
      // A version created exactly at the cutoff stays.
      if (v.created_at >= cutoff)
        continue;
      ++removal.revisions;
      add_chunk_hashes(v, selection.chunks);
      // The path is part of the key because files of one commit share a revision number.
      selection.versions.insert({path, v.revision});
    }
  }
  return selection;
}

std::uint64_t RepositoryStore::Repository::files_emptied_by(
    const GarbageSelection& selection) const {
  std::uint64_t emptied = 0;
  for (const auto& [path, file] : files) {
    // all_of is true for an empty range, hence the separate check for versions.
    if (!file.versions.empty() && std::ranges::all_of(file.versions, [&](const FileVersion& v) {
          return selection.contains(path, v.revision);
        }))
      ++emptied;
  }
  return emptied;
}

void RepositoryStore::Repository::remove_garbage(const GarbageSelection& selection,
                                                 Removal& removal) {
  // The loop advances by hand, because erasing a file invalidates its iterator and returns the
  // next one.
  for (auto it = files.begin(); it != files.end();) {
    std::erase_if(it->second.versions,
                  [&](const FileVersion& v) { return selection.contains(it->first, v.revision); });
    if (it->second.versions.empty()) {
      ++removal.files;
      // The lock goes first, while it->first still exists.
      locks.erase(it->first);
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  for (CommitRecord& commit : commits) {
    commit.forget_files(
        [&](const CommitRecord::File& f) { return selection.contains(f.path, f.revision); });
  }
}

std::vector<std::string> RepositoryStore::released_by_locked(
    const Repository& repo, const GarbageSelection& selection) const {
  // What a run would leave: every version not selected.
  std::unordered_set<std::string> kept;
  for (const auto& r : repos_) {
    for (const auto& [path, file] : r->files) {
      for (const FileVersion& v : file.versions) {
        // The selection holds no repository id, so the same path and revision in another
        // repository must count as kept.
        if (r.get() != &repo || !selection.contains(path, v.revision))
          add_chunk_hashes(v, kept);
      }
    }
  }
  std::vector<std::string> released;
  for (const std::string& hash : selection.chunks) {
    if (!kept.contains(hash))
      released.push_back(hash);
  }
  std::ranges::sort(released);
  return released;
}

ApiResult<Removal> RepositoryStore::collect_garbage(std::string_view repo_id, const GcPlan& plan) {
  std::lock_guard lock(mu_);
  Repository* repo = find(repo_id);
  if (repo == nullptr)
    return std::unexpected(repository_not_found());
  Removal removal;
  GarbageSelection selection = repo->select_garbage(plan, removal);
  if (!plan.apply) {
    removal.files = repo->files_emptied_by(selection);
    removal.released = released_by_locked(*repo, selection);
    return removal;
  }
  repo->remove_garbage(selection, removal);
  // Decided by versions, not chunks: a selected deletion may have no chunks and still changes the
  // state.
  if (!selection.versions.empty())
    save_locked();
  removal.released = released_locked(selection.chunks);
  return removal;
}

}  // namespace quarvane::test_server
