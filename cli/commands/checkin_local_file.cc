#include "cli/commands/checkin_local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_attributes.h"
#include "common/sha256.h"
#include "storage/streaming_chunker.h"

namespace quarvane::cli {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  const std::int64_t ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), ns};
}

common::IoResult<std::string> read_file_not_following(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(common::IoError::from_errno({}, errno));
  std::string bytes;
  struct ::stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(common::IoError::from_errno({}, err));
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

CliResult<std::optional<std::vector<std::uint8_t>>> read_unchanged_chunk(
    const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
    const std::string& hash) {
  auto bytes = storage::read_chunk(file, offset, length);
  if (!bytes) {
    // A file that ends too soon was cut short since it was chunked.
    if (bytes.error().code == storage::unexpected_eof_error())
      return std::optional<std::vector<std::uint8_t>>{};
    return std::unexpected(CliError::io(bytes.error()));
  }
  if (common::sha256_hex(*bytes) != hash)
    return std::optional<std::vector<std::uint8_t>>{};
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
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
