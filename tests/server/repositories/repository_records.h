// The records behind RepositoryStore, shared by the files that implement it
// (repository_*.cc), and the failures every one of its operations answers.
// Not part of the store's interface.
#ifndef QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_RECORDS_H_
#define QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_RECORDS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "repositories/repository_store.h"

namespace quarvane::test_server {

struct RepositoryStore::FileRecord {
  std::int64_t id = 0;
  std::string path;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<FileVersion> versions;  // oldest first; never empty

  const FileVersion& latest() const { return versions.back(); }
  // The latest version at or below `revision`, if any.
  const FileVersion* at(std::int64_t revision) const {
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (it->revision <= revision)
        return &*it;
    }
    return nullptr;
  }

  // The record's form in "state.json" and back (repository_state_file.cc);
  // reading throws nlohmann::json::exception on a form it cannot read.
  nlohmann::json saved() const;
  static FileRecord from_saved(const nlohmann::json& saved);
};

struct RepositoryStore::CommitRecord {
  std::string commit_hash;
  std::string message;
  std::string author;
  std::int64_t created_at = 0;
  struct File {
    std::string path;
    std::int32_t revision = 0;
    std::uint64_t size = 0;
    bool is_delete = false;
    std::vector<ChunkRef> chunks;
  };
  std::vector<File> files;
  std::int32_t max_revision = 0;
  // Where each path was last committed in `files`: a retried batch is found
  // without scanning a commit of many thousand files.
  std::unordered_map<std::string, std::size_t> by_path;

  void add(File file) {
    by_path[file.path] = files.size();
    files.push_back(std::move(file));
  }
  // Drops the entries `gone` names, from a file's removal or the removal of
  // some of its revisions.
  template <typename Gone>
  void forget_files(Gone gone) {
    std::erase_if(files, gone);
    by_path.clear();
    for (std::size_t i = 0; i < files.size(); ++i)
      by_path[files[i].path] = i;
  }

  // The record's form in "state.json" and back (repository_state_file.cc);
  // reading throws nlohmann::json::exception on a form it cannot read.
  nlohmann::json saved() const;
  static CommitRecord from_saved(const nlohmann::json& saved);
};

struct RepositoryStore::LockRecord {
  std::string id;
  std::string path;
  std::int64_t user_id = 0;
  std::string username;
  std::int64_t acquired_at = 0;
  std::int64_t expires_at = 0;

  // The record's form in "state.json" and back (repository_state_file.cc);
  // reading throws nlohmann::json::exception on a form it cannot read.
  nlohmann::json saved() const;
  static LockRecord from_saved(const nlohmann::json& saved);
};

// The versions garbage collection selects in one repository, and the chunks
// they name.
struct RepositoryStore::GarbageSelection {
  std::set<std::pair<std::string, std::int32_t>> versions;  // (path, revision)
  std::unordered_set<std::string> chunks;

  bool contains(const std::string& path, std::int32_t revision) const {
    return versions.contains({path, revision});
  }
};

struct RepositoryStore::Repository {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int32_t head_revision = 0;
  std::map<std::string, FileRecord> files;
  std::vector<CommitRecord> commits;                          // oldest first
  std::unordered_map<std::string, std::size_t> commit_index;  // hash -> position
  std::map<std::string, LockRecord> locks;
  bool is_active = true;
  std::vector<std::int64_t> lock_acquisitions;  // not kept across restarts
  // (user, path): the revision last served to or committed by that user;
  // not kept across restarts.
  std::map<std::pair<std::int64_t, std::string>, std::int32_t> held;

  CommitRecord* commit_named(std::string_view hash) {
    auto it = commit_index.find(std::string(hash));
    return it == commit_index.end() ? nullptr : &commits[it->second];
  }
  CommitRecord& add_commit(CommitRecord record) {
    commit_index[record.commit_hash] = commits.size();
    commits.push_back(std::move(record));
    return commits.back();
  }
  const LockRecord* live_lock(const std::string& path, std::int64_t now) const {
    auto it = locks.find(path);
    if (it == locks.end() || it->second.expires_at <= now)
      return nullptr;
    return &it->second;
  }
  // Garbage collection (repository_removal.cc): the versions `plan` selects,
  // counted in `removal`, and then their removal with the files left
  // without any.
  GarbageSelection select_garbage(const GcPlan& plan, Removal& removal) const;
  std::uint64_t files_emptied_by(const GarbageSelection& selection) const;
  void remove_garbage(const GarbageSelection& selection, Removal& removal);

  // The record's form in "state.json" and back (repository_state_file.cc);
  // reading throws nlohmann::json::exception on a form it cannot read.
  nlohmann::json saved() const;
  static Repository from_saved(const nlohmann::json& saved);
};

inline ApiFailure repository_not_found() {
  return ApiFailure::not_found("Repository not found", "REPO_NOT_FOUND");
}

inline ApiFailure invalid_repository_path(const std::string& path) {
  return ApiFailure::bad_request("Invalid path: " + path, "INVALID_PATH");
}

inline nlohmann::json nullable_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_REPOSITORIES_REPOSITORY_RECORDS_H_
