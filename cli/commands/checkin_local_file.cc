#include "cli/commands/checkin_local_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/file_attributes.h"

namespace quarvane::cli {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  const std::int64_t ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), ns};
}

namespace {

// Large buffers are placed on huge-page bounds and offered huge pages: a
// fresh 64 MiB buffer then faults 32 times instead of 16,384.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void ByteBuffer::Free::operator()(std::uint8_t* bytes) const {
  std::free(bytes);
}

std::span<std::uint8_t> ByteBuffer::reserve(std::size_t size, std::size_t keep) {
  if (size > capacity_) {
    // Half as much again, so a file a little larger than the last one does
    // not move everything once more.
    std::size_t grown = std::max(size, capacity_ + capacity_ / 2);
    const std::size_t align = grown >= kHugePage ? kHugePage : alignof(std::max_align_t);
    grown = (grown + align - 1) / align * align;
    auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(align, grown));
    if (raw == nullptr)
      throw std::bad_alloc();
    if (align == kHugePage)
      ::madvise(raw, grown, MADV_HUGEPAGE);  // advice only: without it, small pages
    std::unique_ptr<std::uint8_t, Free> bigger(raw);
    if (keep > 0)
      std::memcpy(bigger.get(), bytes_.get(), std::min(keep, capacity_));
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  return {bytes_.get(), size};
}

namespace {

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

}  // namespace

common::IoResult<std::size_t> read_file_not_following(const std::filesystem::path& file,
                                                      ByteBuffer& into) {
  Fd fd{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0)
    return std::unexpected(common::IoError::from_errno({}, errno));
  struct ::stat st {};
  std::size_t expected = 0;
  if (::fstat(fd.fd, &st) == 0 && st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  // One byte more than the size read, so the end is seen without growing
  // when the file has not grown since.
  std::size_t length = 0;
  std::span<std::uint8_t> room = into.reserve(expected + 1);
  for (;;) {
    if (length == room.size())
      room = into.reserve(room.size() * 2, length);
    const ssize_t n = ::read(fd.fd, room.data() + length, room.size() - length);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(common::IoError::from_errno({}, errno));
    }
    if (n == 0)
      return length;
    length += static_cast<std::size_t>(n);
  }
}

common::IoResult<FileReader> FileReader::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(common::IoError::from_errno({}, errno));
  return FileReader(fd);
}

FileReader::~FileReader() {
  if (fd_ >= 0)
    ::close(fd_);
}

common::IoResult<std::size_t> FileReader::read(std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(common::IoError::from_errno({}, errno));
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CliResult<bool> seal_if_unchanged(const std::filesystem::path& file, const FileStamp& read_stamp) {
  if (file_stamp(file) != read_stamp)
    return false;
  if (auto set = common::set_readonly(file, true); !set)
    return std::unexpected(CliError::io(set.error()));
  // Setting the attribute leaves size and time alone: any difference now is
  // an edit made just before the file became read-only.
  if (file_stamp(file) == read_stamp)
    return true;
  (void)common::set_readonly(file, false);
  return false;
}

}  // namespace quarvane::cli
