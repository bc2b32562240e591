// RepositoryStore: every repository the server holds, with its files and
// their revisions, its commits and its locks, and the JSON each API reply
// carries in `data` (field names as the clients decode them). Revision
// numbers count per repository: each commit request takes the next one for
// all its files, so "since_revision" and "last_synced_revision" compare
// across files. One mutex guards everything; chunk bytes live in the
// ChunkStore and are never copied under it. When a data folder is given the
// state is written to "state.json" there (atomically) after every change.
// One file per concept: the catalogue (repository_store.cc), files as the
// replies show them (repository_files.cc), locks, commits, removal and
// garbage collection, and the state file (repository_<concept>.cc), over the
// records they share (repository_records.h).
#ifndef QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_STORE_H_
#define QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_STORE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"
#include "files/chunk_store.h"
#include "files/content_digest.h"
#include "repositories/commit_request.h"

namespace quarvane::test_server {

// Who sends a request, from the claims of its token.
struct Actor {
  std::int64_t id = 0;
  std::string username;
  std::string role;
};

struct FileVersion {
  std::int32_t revision = 0;
  bool is_delete = false;
  std::uint64_t size = 0;
  std::shared_ptr<ContentDigest> content_hash;  // null for a deletion
  std::vector<ChunkRef> chunks;
  std::string commit_hash;
  std::int64_t created_at = 0;
};

// What the administration pages read of one repository, copied under the
// store's lock: files with every version, commits, locks (live or expired)
// and when each lock was taken since the server started.
struct RepositoryFacts {
  struct File {
    std::int64_t id = 0;
    std::string path;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::vector<FileVersion> versions;  // oldest first; never empty
  };
  struct Commit {
    std::string author;
    std::int64_t created_at = 0;
    std::vector<std::string> paths;
  };
  struct Lock {
    std::string id;
    std::string path;
    std::int64_t user_id = 0;
    std::string username;
    std::int64_t acquired_at = 0;
    std::int64_t expires_at = 0;
  };
  std::int64_t id = 0;
  std::string name;
  bool is_active = true;
  std::vector<File> files;      // by path
  std::vector<Commit> commits;  // oldest first
  std::vector<Lock> locks;
  std::vector<std::int64_t> lock_acquisitions;
};

// What obliteration or garbage collection takes away from one repository.
// `released` names the chunks that no revision of any repository refers to
// once the removal is done: the caller drops them from the ChunkStore.
struct Removal {
  std::uint64_t files = 0;      // files gone with all their revisions
  std::uint64_t revisions = 0;  // revisions removed
  std::uint64_t files_scanned = 0;
  std::vector<std::string> released;
};

// Garbage collection of one repository: revisions older than `retention_days`
// (by the server clock) beyond the newest `min_revisions_to_keep` of each
// file. Negative values count as 0.
struct GcPlan {
  std::int64_t retention_days = 90;
  std::int64_t min_revisions_to_keep = 5;
  std::int64_t now = 0;
  bool apply = false;  // false: a preview, nothing is removed
};

class RepositoryStore {
 public:
  // `data_folder` empty: memory only; otherwise "state.json" there is loaded.
  RepositoryStore(std::filesystem::path data_folder, std::int64_t lock_ttl_seconds);
  ~RepositoryStore();
  RepositoryStore(const RepositoryStore&) = delete;
  RepositoryStore& operator=(const RepositoryStore&) = delete;

  bool has_repository(std::string_view repo) const;
  // Whether clients may work in it: known and not deleted.
  bool has_active_repository(std::string_view repo) const;

  // Answers the repository as `AdminRepoInfo`. 409 when the name is taken.
  ApiResult<nlohmann::json> create_repository(const std::string& name,
                                              std::optional<std::string> description,
                                              std::int64_t now);
  // Creates the repository unless one of that name exists.
  void ensure_repository(const std::string& name, std::int64_t now);

  // Every operation below names its repository by the id text of the URL;
  // an id that is not a known repository's decimal id is 404, and so is a
  // deleted repository's for the files, locks and commits clients ask for.
  // `AdminRepoInfo` of each repository, the inactive ones only when asked.
  nlohmann::json list_repositories(bool include_inactive = false) const;
  // Renames or redescribes: an absent key keeps its value, a null
  // description clears it, a null or empty name is refused; 409 when the
  // name is another repository's. Answers `AdminRepoInfo`.
  ApiResult<nlohmann::json> update_repository(std::string_view repo, const nlohmann::json& body,
                                              std::int64_t now);
  // A deleted repository is kept, files and all, as inactive; restoring
  // makes it active again. Answers `AdminRepoInfo`.
  ApiResult<nlohmann::json> set_active(std::string_view repo, bool active, std::int64_t now);
  ApiResult<RepositoryFacts> facts(std::string_view repo) const;
  std::vector<RepositoryFacts> all_facts() const;
  // Listings and status replies name each file's content hash, worked out
  // from `chunks` (outside the lock) for files no reply has named before.
  ApiResult<nlohmann::json> list_files(std::string_view repo, std::size_t limit,
                                       const ChunkStore& chunks) const;
  ApiResult<nlohmann::json> sync_changes(std::string_view repo, std::int64_t since) const;
  // Each path's state as `actor` sees it: "untracked" (never committed),
  // "deleted", "locked" (another user's lock), "modified" (the actor's own
  // lock: checked out for editing), "out_of_date" (the actor was last
  // served, or last committed, an older revision than the latest, or none)
  // or "pristine".
  ApiResult<nlohmann::json> file_status(std::string_view repo, const Actor& actor,
                                        const std::vector<std::string>& paths, std::int64_t now,
                                        const ChunkStore& chunks) const;
  ApiResult<nlohmann::json> history(std::string_view repo, std::optional<std::string> path,
                                    std::int64_t limit, std::int64_t offset) const;
  ApiResult<nlohmann::json> deletions(std::string_view repo) const;
  ApiResult<nlohmann::json> snapshot(std::string_view repo, std::string_view commit_hash) const;
  // The version to serve: the file's state at `revision` (its latest
  // version at or below it), or its latest. 404 when none or deleted.
  ApiResult<FileVersion> content_version(std::string_view repo, std::string_view path,
                                         std::optional<std::int64_t> revision) const;
  // Notes that `user` was served `revision` of `path`, for the states of
  // file_status.
  void note_served(std::string_view repo, std::int64_t user, const std::string& path,
                   std::int32_t revision);

  // Locks: held per path, by user, until `expires_at`; an expired lock is
  // as good as none. A lock of another user blocks unless `force`.
  ApiResult<nlohmann::json> checkout(std::string_view repo, const Actor& actor,
                                     const std::vector<std::string>& paths, bool force,
                                     std::int64_t now);
  ApiResult<nlohmann::json> lock_status(std::string_view repo, std::int64_t now) const;
  // Releases the actor's own locks (an admin's: anyone's) on `paths`.
  ApiResult<nlohmann::json> release(std::string_view repo, const Actor& actor,
                                    const std::vector<std::string>& paths, std::int64_t now);
  // Every live lock of the server as administrators see them
  // (AdminLockInfo), of one repository and one holder when given.
  nlohmann::json live_locks(std::optional<std::int64_t> repo, std::optional<std::int64_t> user,
                            std::int64_t now) const;
  // Releases the live lock of that id whoever holds it, and answers it; 404
  // when there is none.
  ApiResult<nlohmann::json> force_release(std::string_view lock_id, std::int64_t now);
  // Extends the actor's locks on `paths` (all of them when empty); answers
  // the count extended.
  ApiResult<std::int64_t> heartbeat(std::string_view repo, const Actor& actor,
                                    const std::vector<std::string>& paths, std::int64_t now);

  // Removes the files at `paths` with every revision and their locks, and
  // them from every commit; paths the repository does not hold are skipped.
  ApiResult<Removal> obliterate(std::string_view repo, const std::vector<std::string>& paths);
  // Removes (or, for a preview, counts) the revisions `plan` selects, and
  // the files left without any.
  ApiResult<Removal> collect_garbage(std::string_view repo, const GcPlan& plan);
  // Every chunk hash a revision of any repository refers to.
  std::unordered_set<std::string> referenced_chunks() const;

  // Assembles every uploaded file from its chunks (each must be stored, its
  // size must match, and the offsets must tile the file from 0), gives the
  // request the next revision and answers `CommitResult`. 409 when another
  // user holds a lock on one of the files. Locks are kept. A retried request
  // under the same commit hash answers the revisions it already got.
  ApiResult<nlohmann::json> commit(std::string_view repo, const Actor& actor,
                                   const CommitRequest& request, const ChunkStore& chunks,
                                   std::int64_t now);

 private:
  struct FileRecord;
  struct CommitRecord;
  struct LockRecord;
  struct Repository;
  struct GarbageSelection;

  static nlohmann::json info_of(const Repository& repo);  // AdminRepoInfo
  static RepositoryFacts facts_of(const Repository& repo);
  Repository* find(std::string_view repo);
  const Repository* find(std::string_view repo) const;
  // A repository clients work in: none for a deleted one, which is kept only
  // for its administrators to restore.
  Repository* find_active(std::string_view repo);
  const Repository* find_active(std::string_view repo) const;
  void save_locked() const;
  std::unordered_set<std::string> referenced_chunks_locked() const;
  // The hashes of `candidates` no revision refers to any more.
  std::vector<std::string> released_locked(const std::unordered_set<std::string>& candidates) const;
  // What a run of garbage collection in `repo` would release, for a preview.
  std::vector<std::string> released_by_locked(const Repository& repo,
                                              const GarbageSelection& selection) const;
  void load();

  std::filesystem::path data_folder_;
  std::int64_t lock_ttl_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Repository>> repos_;
  std::int64_t next_file_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_STORE_H_
