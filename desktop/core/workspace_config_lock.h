// The lock every writer of a workspace's .quarvane/config.toml holds across
// its read, change and replace of the file, so that two writers (the
// [unreal] section, the workspace's owner, its last synced revision) never
// undo each other's change.
//
// It is an advisory lock on the .quarvane folder itself rather than on the
// file: the file is replaced by rename on every write, so a lock on it would
// guard a file that no longer exists. Open descriptions conflict with each
// other, so it holds between threads of one program as between programs.
#ifndef QUARVANE_DESKTOP_CORE_WORKSPACE_CONFIG_LOCK_H_
#define QUARVANE_DESKTOP_CORE_WORKSPACE_CONFIG_LOCK_H_

#include <filesystem>
#include <utility>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

class WorkspaceConfigLock {
 public:
  // Waits for the lock of `metadata_folder` (the workspace's .quarvane,
  // which must exist). FILE_ERROR with the system's text when it cannot be
  // opened or locked.
  static CommandResult<WorkspaceConfigLock> acquire(const std::filesystem::path& metadata_folder);

  WorkspaceConfigLock(WorkspaceConfigLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WorkspaceConfigLock& operator=(WorkspaceConfigLock&&) = delete;
  WorkspaceConfigLock(const WorkspaceConfigLock&) = delete;
  ~WorkspaceConfigLock();

 private:
  explicit WorkspaceConfigLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_WORKSPACE_CONFIG_LOCK_H_
