// WorkspaceLock: the lock every read-modify-write of a workspace's metadata
// holds (the checkout records, the snapshots, config.toml with its
// last_synced_revision, the dismissed paths), in the command line and in the
// desktop client alike. Both programs take it through this one type, so
// neither loses a record the other wrote between its read and its write,
// and neither do two commands of one program, run at once.
//
// It is an exclusive advisory lock (common/file_lock.h) on
// ".quarvane/workspace.lock", a file that holds nothing and is never
// replaced: the metadata files themselves are replaced by rename on every
// write, so a lock on one of them would guard a file that is gone. It is
// held only across one file's read, change and replace, never across a
// request to the server, so a wait is short; a wait longer than
// `notice_after` is logged (target "quarvane::workspace") saying what is
// waited for, and the wait goes on.
//
// Not reentrant: a thread that holds it and asks again waits for itself.
// The functions of this library that take it are leaves: none is called
// with it held. Where the file system offers no locks at all, the holder
// goes on unlocked after a warning, as both programs did before.
#ifndef QUARVANE_WORKSPACE_WORKSPACE_LOCK_H_
#define QUARVANE_WORKSPACE_WORKSPACE_LOCK_H_

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/file_lock.h"
#include "common/io_error.h"

namespace quarvane::workspace {

inline constexpr std::string_view kWorkspaceLockFile = "workspace.lock";

// <root>/.quarvane/workspace.lock
std::filesystem::path workspace_lock_path(const std::filesystem::path& root);

class WorkspaceLock {
 public:
  struct Options {
    // How long a wait lasts before it is logged.
    std::chrono::milliseconds notice_after = std::chrono::seconds(2);
  };

  // Waits for the lock of the workspace at `root`, creating the lock file
  // when it is missing. Fails when ".quarvane" does not exist (it is never
  // created here) or the file cannot be opened or locked; the error's
  // context names the lock file.
  static common::IoResult<WorkspaceLock> acquire(const std::filesystem::path& root);
  static common::IoResult<WorkspaceLock> acquire(const std::filesystem::path& root,
                                                 Options options);

  WorkspaceLock(WorkspaceLock&&) noexcept = default;
  WorkspaceLock& operator=(WorkspaceLock&&) noexcept = default;
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  // Releases the lock.
  ~WorkspaceLock() = default;

 private:
  explicit WorkspaceLock(std::optional<common::FileLock> file) : file_(std::move(file)) {}
  std::optional<common::FileLock> file_;  // none where locks are not offered
};

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_WORKSPACE_LOCK_H_
