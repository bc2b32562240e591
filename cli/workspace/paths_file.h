// The path arguments of a command, and the --paths-file list a long one
// comes in, read with a bound so a file that never ends cannot fill the
// memory. Plain functions without state.
#ifndef QUARVANE_CLI_WORKSPACE_PATHS_FILE_H_
#define QUARVANE_CLI_WORKSPACE_PATHS_FILE_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"

namespace quarvane::cli {

// The largest --paths-file read. A line is one repository-relative path, and
// the server lists at most 100,000 files: at an Unreal project's usual path
// length (well under 160 bytes) every file of the largest listing fits in
// 16 MiB, while a name or a device that never ends (/dev/zero) is refused
// before it fills the memory.
inline constexpr std::size_t kMaxPathsFileBytes = std::size_t{16} << 20;

// The lines of a --paths-file, trimmed of white space, empty ones dropped, in
// file order. The file may be a pipe; it is read to its end. Error: Other
// "cannot read --paths-file {path}: {reason}", also for a file longer than
// kMaxPathsFileBytes, text that is not UTF-8 and a NUL byte (no path holds
// one, and it would silently cut the line).
CliResult<std::vector<std::string>> read_paths_file(const std::filesystem::path& path);

// The path arguments of a command: `paths` followed by the lines of
// `paths_file` when one is given. Errors: those of read_paths_file.
CliResult<std::vector<std::string>> path_arguments(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& paths_file);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_WORKSPACE_PATHS_FILE_H_
