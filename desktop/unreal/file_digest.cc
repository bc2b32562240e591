/*
 * Hashes a file with SHA-256 and counts its bytes in the same loop, so digest and size describe
 * the same bytes even if the file changes meanwhile. A failure carries the step, the path and the
 * system's message.
 */
#include "desktop/unreal/file_digest.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/hex.h"
#include "common/regular_file.h"
#include "common/sha256.h"
#include "desktop/unreal/unreal_project.h"

namespace quarvane::desktop {

namespace {

constexpr std::size_t kDigestBuffer = 1 << 20;

CommandError digest_error(std::string_view what, const std::filesystem::path& path,
                          std::error_code code) {
  return CommandError::file_error(std::string(what) + " " + path_text(path) + ": " +
                                  code.message());
}

}  // namespace

CommandResult<FileDigest> sha256_file_blocking(const std::filesystem::path& path) {
  common::IoResult<int> opened = common::open_regular_file(path);
  if (!opened)
    return std::unexpected(digest_error("open", path, opened.error().code));
  const int fd = *opened;
  common::Sha256 hasher;
  std::vector<std::uint8_t> buffer(kDigestBuffer);
  std::uint64_t size = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal that interrupts the read is no failure; the read is repeated.
      if (errno == EINTR)
        continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(
          digest_error("read", path, std::error_code(err, std::generic_category())));
    }
    if (n == 0)
      break;
    // Only the n bytes just read are hashed; after a short read the rest of the buffer holds older
    // data.
    hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  common::Sha256Digest digest = hasher.finish();
  return FileDigest{common::to_hex(digest), size};
}

}  // namespace quarvane::desktop
