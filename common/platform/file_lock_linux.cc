/*
 * Wraps an exclusive flock in a movable object that owns one descriptor, with -1 meaning it owns
 * none. The lock belongs to the open file, so two separate opens exclude each other even within
 * one process.
 */
#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quarvane::common {

IoResult<FileLock> FileLock::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // flock does not need write access, so a file that may only be read can still be locked through
  // a read-only descriptor.
  if (fd < 0 && errno == EACCES)
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::unexpected(IoError::from_errno("open " + path.string(), errno));
  return FileLock(fd);
}

IoResult<bool> FileLock::try_lock() {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return false;
    // A signal can interrupt the call without deciding anything, so EINTR tries again.
    if (errno != EINTR)
      return std::unexpected(IoError::from_errno("lock", errno));
  }
  return true;
}

IoResult<void> FileLock::lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR)
      return std::unexpected(IoError::from_errno("lock", errno));
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    // The source is left with -1, so its destructor cannot close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0)
    ::close(fd_);  // closing the last descriptor of the open file releases the lock
}

bool is_locking_unsupported(const IoError& error) {
  const int err = error.code.value();
  return error.code.category() == std::generic_category() &&
         (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL);
}

}  // namespace quarvane::common
