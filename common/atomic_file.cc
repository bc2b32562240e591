/*
 * Replaces a file's content through a temporary sibling, and reads regular files whole. The order
 * of a replacement matters: create the temporary, write, fsync, close, rename, then sync the
 * folder. Once the temporary is open, a failure up to and including the rename unlinks it and
 * returns the error. Errors name the temporary's path up to the close and the target's path for
 * the rename.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/regular_file.h"

namespace quarvane::common {
namespace {

// write() may take fewer bytes than asked, so the loop goes on from `done` until the span is used
// up. A signal that arrives before anything was written is retried. An empty span succeeds without
// a write.
IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& ctx) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(IoError::from_errno(ctx, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A rename is only durable once the folder entry itself reaches the disk.
void sync_folder(const std::filesystem::path& folder) {
  // parent_path() of a bare name such as "a.toml" is empty, and opening an empty path fails, so
  // "." stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// The process id keeps two running processes apart, but calls in one process for the same target
// get the same name.
std::string default_temp_name(const std::filesystem::path& target) {
  return target.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
}

IoResult<void> replace_file_atomic(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes, std::string_view temp_name,
                                   unsigned mode) {
  const std::filesystem::path folder = target.parent_path();
  const std::filesystem::path temp = folder / std::string(temp_name);
  const std::string ctx = temp.string();

  const bool own_mode = mode != kDefaultFileMode;
  // A temporary left by an earlier run keeps its old mode through O_TRUNC.
  if (own_mode)
    ::unlink(temp.c_str());
  // O_TRUNC matters when a stale temporary is reused: without it, shorter new content would keep
  // the old tail.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  own_mode ? static_cast<mode_t>(mode) : static_cast<mode_t>(kDefaultFileMode));
  if (fd < 0)
    return std::unexpected(IoError::from_errno(ctx, errno));
  // The umask may only take bits away; a chosen mode is set as it is.
  if (own_mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Saved first, because close() and unlink() may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(ctx, err));
  }

  auto written = write_all(fd, bytes, ctx);
  // The data must be on disk before the rename; otherwise a crash could leave the new name
  // pointing at incomplete content.
  if (written && ::fsync(fd) != 0)
    written = std::unexpected(IoError::from_errno(ctx, errno));
  // close() comes first in the condition so that the descriptor is released even after a failed
  // write. Its own error counts only when nothing failed before it.
  if (::close(fd) != 0 && written)
    written = std::unexpected(IoError::from_errno(ctx, errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Both names lie in one folder, so this is a swap of the folder entry, not a copy.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(target.string(), err));
  }
  sync_folder(folder);
  return {};
}

IoResult<void> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::string_view temp_name, unsigned mode) {
  return replace_file_atomic(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      temp_name, mode);
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  IoResult<int> opened = open_regular_file(path);
  // Keeps the error code but names the path as the caller gave it.
  if (!opened)
    return std::unexpected(IoError{path.string(), opened.error().code});
  const int fd = *opened;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(path.string(), err));
    }
    // Zero means end of file. Reading until then needs no size in advance, so a file that grows
    // meanwhile is still read to its end.
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace quarvane::common
