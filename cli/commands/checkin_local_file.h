// What a check-in knows of one local file between reading it and committing
// it. A file may be edited while a check-in runs (an editor saving, a build
// writing): the commit must then neither claim bytes it did not read nor
// hide the later edit by marking the file clean. Plain functions without
// state; links are never followed.
#ifndef QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_
#define QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"

namespace quarvane::cli {

// A file's size and last-write time (nanoseconds since 1970), read without
// following a final link: what changes when the file is written.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Nothing when the entry cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The whole of `file`, opened without following a final link: a link fails
// with ELOOP, a missing file with ENOENT (as an IoError naming nothing).
common::IoResult<std::string> read_file_not_following(const std::filesystem::path& file);

// The `length` bytes at `offset` of `file`, when they are still the bytes
// whose SHA-256 is `hash` (64 lowercase hex digits); nothing when they are
// not, because the file changed since it was chunked. A read failure is
// CliError::Io.
CliResult<std::optional<std::vector<std::uint8_t>>> read_unchanged_chunk(
    const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
    const std::string& hash);

// After a commit: sets `file` read-only when it still has the stamp it had
// when it was read (true). A file changed since (or gone, or now a link) is
// left as it is, writable, and keeps its edit (false). An edit that lands
// while the attribute is being set shows in the stamp read afterwards and
// makes the file writable again. A failure to set the attribute is
// CliError::Io.
CliResult<bool> seal_if_unchanged(const std::filesystem::path& file, const FileStamp& read_stamp);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_
