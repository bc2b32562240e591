// The digest of a published file, as the build and editor-binaries uploads
// and downloads compare them.
#ifndef QUARVANE_DESKTOP_UNREAL_FILE_DIGEST_H_
#define QUARVANE_DESKTOP_UNREAL_FILE_DIGEST_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// Reads the file through a 1 MiB buffer. FILE_ERROR "open {path}: {error}"
// or "read {path}: {error}".
CommandResult<FileDigest> sha256_file_blocking(const std::filesystem::path& path);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_FILE_DIGEST_H_
