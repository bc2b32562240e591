// The one rule for the paths a server names (and the web interface passes on):
// repository-relative texts, "/" between components, that mean the same file
// on every platform a workspace is opened on and never reach outside the
// workspace or into its metadata folder.
//
// "\" is refused rather than read as a separator: on Windows it would split a
// name that is one file on Linux, so one server path could land on the file
// another names. Neither program sends one, so no stored path is lost.
#ifndef QUARVANE_WORKSPACE_SERVER_PATH_H_
#define QUARVANE_WORKSPACE_SERVER_PATH_H_

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quarvane::workspace {

inline constexpr std::size_t kMaxServerPathBytes = 4096;

// Why a text is not a server path; the first fault in this order is named.
enum class ServerPathFault {
  kNone,
  kEmpty,
  kNullByte,
  kTooLong,           // more than kMaxServerPathBytes bytes
  kControlCharacter,  // U+0001 to U+001F, U+007F
  kBackslash,
  kAbsolute,         // a leading "/" or drive letter ("C:")
  kEmptyOrDotPiece,  // split at "/", a piece is empty or "."
  kTraversal,        // a piece is ".."
  kMetadataFolder,   // the first piece names the workspace's ".quarvane"
};

ServerPathFault server_path_fault(std::string_view text);

// Why a path with `fault` is refused, for a message that names the path
// itself: "it holds a backslash" and so on; empty for kNone.
std::string_view server_path_fault_reason(ServerPathFault fault);

inline bool is_valid_server_path(std::string_view text) {
  return server_path_fault(text) == ServerPathFault::kNone;
}

// Whether one component names the workspace's metadata folder as Windows
// would open it: letter case and trailing dots and blanks do not matter there.
bool is_metadata_folder_name(std::string_view name);

// Whether `path` lies inside `folder` (or is it), component by component.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_SERVER_PATH_H_
