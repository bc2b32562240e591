/*
 * Takes the workspace-wide lock that writers of the metadata records hold while they read, change
 * and replace a file. An acquire opens the lock file, tries it without blocking, and blocks only
 * if another holder has it, with a timed warning running beside the wait. A file system without
 * lock support still yields a WorkspaceLock, but an empty one, so success does not prove
 * exclusion.
 */
#include "workspace/workspace_lock.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/log.h"
#include "workspace/log_targets.h"
#include "workspace/workspace_config.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// Logs once, after `after`, unless it is ended first. Only a contended lock
// makes one, so an uncontended lock costs no thread.
class WaitNotice {
 public:
  WaitNotice(std::chrono::milliseconds after, std::string message)
      : thread_([this, after, message = std::move(message)] {
          // The mutex stays held while the warning is written, so the destructor cannot finish in
          // the middle of a log call.
          std::unique_lock lock(mu_);
          // The predicate also covers an end that comes before this thread first waits: done_ is
          // already true and nothing is logged.
          if (!ended_.wait_for(lock, after, [this] { return done_; }))
            log::warn(kWorkspaceLogTarget, message);
        }) {}
  ~WaitNotice() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  bool done_ = false;   // guarded by mu_
  std::thread thread_;  // last: it starts once the members above exist
};

common::IoResult<void> with_context(common::IoResult<void> result, const fs::path& path) {
  if (!result)
    result.error().context = "lock " + path.string();
  return result;
}

}  // namespace

fs::path workspace_lock_path(const fs::path& root) {
  return root / kMetadataFolder / kWorkspaceLockFile;
}

common::IoResult<WorkspaceLock> WorkspaceLock::acquire(const fs::path& root) {
  return acquire(root, Options{});
}

common::IoResult<WorkspaceLock> WorkspaceLock::acquire(const fs::path& root, Options options) {
  const fs::path path = workspace_lock_path(root);
  auto file = common::FileLock::open(path);
  if (!file)
    return std::unexpected(std::move(file.error()));
  // Three outcomes: an error, false when another holder has the lock, or true, which leaves
  // `locked` at its default success.
  auto taken = file->try_lock();
  common::IoResult<void> locked;
  if (!taken) {
    locked = std::unexpected(std::move(taken.error()));
  } else if (!*taken) {
    WaitNotice notice(options.notice_after,
                      "waiting for another Quarvane program to finish with this workspace's "
                      "records (it holds " +
                          path.string() + ")");
    // The notice ends with this block, once lock() returns, whether it succeeded or failed.
    locked = file->lock();
  }
  locked = with_context(std::move(locked), path);
  if (!locked) {
    if (!common::is_locking_unsupported(locked.error()))
      return std::unexpected(std::move(locked.error()));
    log::warn(kWorkspaceLogTarget,
              locked.error().message() +
                  ": this file system offers no locks; the workspace's records are "
                  "written unlocked");
    return WorkspaceLock(std::nullopt);
  }
  return WorkspaceLock(std::move(*file));
}

}  // namespace quarvane::workspace
