// Reading and setting aside the workspace's metadata files (snapshots,
// checkout records). These files are rewritten as a whole on every save; one
// that exists but cannot be read or decoded must not be silently replaced by
// the next save, so it is first renamed out of the way and kept for the user.
#ifndef QUARVANE_WORKSPACE_METADATA_FILE_H_
#define QUARVANE_WORKSPACE_METADATA_FILE_H_

#include <filesystem>
#include <string>

#include "common/io_error.h"

namespace quarvane::workspace {

struct MetadataFileText {
  enum class State { kMissing, kRead, kUnreadable };
  State state = State::kMissing;
  std::string text;    // kRead
  std::string reason;  // kUnreadable: the operating system's text
};

// kMissing only when the file does not exist; any other failure is kUnreadable.
MetadataFileText read_metadata_file(const std::filesystem::path& path);

// Renames `path` to "{name}.corrupt-{milliseconds since 1970}" beside it (with
// a counter added when that name is taken) and returns the new path.
common::IoResult<std::filesystem::path> move_metadata_file_aside(const std::filesystem::path& path);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_METADATA_FILE_H_
