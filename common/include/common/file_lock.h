// FileLock: an exclusive advisory lock on one file, the way programs that
// share a folder keep out of each other's read-modify-writes. On Windows this
// is LockFileEx on the file's handle; here it is flock(2). The lock belongs
// to the open file, not to the process or the thread: two FileLocks on one
// file exclude each other in one process as they do across processes, and a
// process that ends (killed or not) lets its lock go.
//
// A FileLock is used by one thread at a time; it is movable, not copyable.
#ifndef QUARVANE_COMMON_FILE_LOCK_H_
#define QUARVANE_COMMON_FILE_LOCK_H_

#include <filesystem>
#include <utility>

#include "common/io_error.h"

namespace quarvane::common {

class FileLock {
 public:
  // Opens the file at `path`, creating it empty (mode 0644 less the umask)
  // when it is missing; nothing is locked yet. A file this user may only
  // read is opened for reading, which locks as well. Fails when the folder
  // does not exist or the file cannot be opened.
  static IoResult<FileLock> open(const std::filesystem::path& path);

  // Takes the lock when nobody holds it: true when taken, false when another
  // open file holds it.
  IoResult<bool> try_lock();
  // Waits until the lock is taken.
  IoResult<void> lock();

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock, if taken, and closes the file.
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether a failure to lock means that the file system offers no locks at
// all (some network and user-space file systems), rather than a fault.
bool is_locking_unsupported(const IoError& error);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_FILE_LOCK_H_
