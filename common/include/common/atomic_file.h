// Replacing a file in one step: the new bytes go to a temporary file beside
// the target, are forced to stable storage, and are renamed over the target,
// so a reader (or a crash) only ever sees the old content or the new.
#ifndef QUARVANE_COMMON_ATOMIC_FILE_H_
#define QUARVANE_COMMON_ATOMIC_FILE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/io_error.h"

namespace quarvane::common {

// Writes `bytes` to `temp_name` (a bare file name, placed in the target's
// folder), fsyncs it, renames it over `target` and fsyncs the folder.
// REQUIRES: the target's folder exists; `temp_name` differs from the target's name.
// On failure the temporary file is removed and the target is untouched.
// The new file gets mode 0644 less the umask, as a fresh file would, or
// exactly `mode` when one is given: a file holding a secret is 0600 from
// its first byte on, never readable by others even for a moment.
inline constexpr unsigned kDefaultFileMode = 0644;
IoResult<void> replace_file_atomic(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes, std::string_view temp_name,
                                   unsigned mode = kDefaultFileMode);
IoResult<void> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                   std::string_view temp_name, unsigned mode = kDefaultFileMode);

// The usual temporary name: "{file name}.{pid}.tmp".
std::string default_temp_name(const std::filesystem::path& target);

// Reads a whole regular file (a pipe or device is refused: open_regular_file).
IoResult<std::string> read_file(const std::filesystem::path& path);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_ATOMIC_FILE_H_
