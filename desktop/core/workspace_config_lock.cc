/*
 * Takes an exclusive flock on a folder, waiting as long as needed, and ties it to an open
 * descriptor owned by the WorkspaceConfigLock object.
 */
#include "desktop/core/workspace_config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarvane::desktop {

CommandResult<WorkspaceConfigLock> WorkspaceConfigLock::acquire(
    const std::filesystem::path& metadata_folder) {
  int fd = ::open(metadata_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(CommandError::file_error(std::generic_category().message(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR)
      continue;
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return std::unexpected(CommandError::file_error(std::generic_category().message(error)));
  }
  return WorkspaceConfigLock(fd);
}

WorkspaceConfigLock::~WorkspaceConfigLock() {
  // A moved-from lock holds -1 and has nothing to release.
  if (fd_ >= 0)
    ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace quarvane::desktop
