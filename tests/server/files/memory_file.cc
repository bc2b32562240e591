/*
 * Stores byte blocks in an anonymous memfd and reads them back by extent. An append first reserves
 * its range by advancing an atomic end, then writes there with positioned I/O, so concurrent calls
 * share no file cursor.
 */
#include "files/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarvane::test_server {

MemoryFile::MemoryFile() {
  fd_ = memfd_create("quarvane-chunks", MFD_CLOEXEC);
  if (fd_ < 0)
    error_ = std::string("cannot create the chunk file: ") + std::strerror(errno);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0)
    close(fd_);
}

std::expected<MemoryFile::Extent, std::string> MemoryFile::append(
    std::span<const std::uint8_t> bytes) {
  if (fd_ < 0)
    return std::unexpected(error_);
  // Appends of 10 and 5 bytes get offsets 0 and 10, whichever finishes first. A failed write does
  // not give its range back.
  const Extent extent{end_.fetch_add(bytes.size()), bytes.size()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(extent.offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::unexpected(std::string("cannot store a chunk: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return extent;
}

bool MemoryFile::read(const Extent& extent, ScratchBuffer& out) const {
  out.resize_for_overwrite(static_cast<std::size_t>(extent.length));
  std::size_t done = 0;
  // pread may return less than asked, so the loop continues from done; end of file counts as
  // failure.
  while (done < extent.length) {
    ssize_t n = pread(fd_, out.data() + done, extent.length - done,
                      static_cast<off_t>(extent.offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quarvane::test_server
