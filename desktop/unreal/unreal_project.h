// The Unreal project of a workspace: finding its .uproject file and reading
// the few facts the rest of the desktop client needs from it. Nothing else
// parses a .uproject.
#ifndef QUARVANE_DESKTOP_UNREAL_UNREAL_PROJECT_H_
#define QUARVANE_DESKTOP_UNREAL_UNREAL_PROJECT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/net/command_error.h"
#include "json/record.h"
#include "json/value.h"

namespace quarvane::desktop {

// What the web interface is told of a project; keys in this order.
struct UnrealProjectInfo {
  std::string project_name;  // the file stem, "Unknown" without one
  std::string uproject_path;
  bool is_cpp = false;  // "Modules" is a non-empty array
  std::string engine_association;
  std::string engine_path;  // the engine root the caller passed in

  bool operator==(const UnrealProjectInfo&) const = default;
};
QUARVANE_JSON_RECORD(UnrealProjectInfo, QUARVANE_JSON_FIELD(project_name),
                     QUARVANE_JSON_FIELD(uproject_path), QUARVANE_JSON_FIELD(is_cpp),
                     QUARVANE_JSON_FIELD(engine_association), QUARVANE_JSON_FIELD(engine_path));

// How deep below the workspace folder a project file may lie: two folders
// below is found, three is not.
inline constexpr int kUprojectSearchDepth = 3;

// The first file with the extension "uproject" (exactly, letter case
// included) of a depth-first walk of `workspace`, entries in the order the
// file system lists them, links not followed, unreadable entries skipped.
std::optional<std::filesystem::path> find_uproject(const std::filesystem::path& workspace);
// The same walk with each folder's entries in byte order of their names, so
// the choice among several project files does not depend on the disk.
std::optional<std::filesystem::path> find_uproject_sorted(const std::filesystem::path& workspace);

// The file as JSON, one leading byte-order mark removed; nothing on any failure.
std::optional<json::JsonValue> read_uproject_json(const std::filesystem::path& path);
// Its "EngineAssociation" when that is a string; the empty text otherwise.
std::string read_engine_association(const std::filesystem::path& uproject);
// FILE_ERROR with the system's text when unreadable, INVALID_RESPONSE with
// the parser's text when not JSON.
CommandResult<UnrealProjectInfo> read_uproject_info(const std::filesystem::path& uproject,
                                                    std::string_view engine_root);

// The file stem as text, "Unknown" when there is none or it is not UTF-8.
std::string uproject_stem(const std::filesystem::path& uproject);
// A path as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_UNREAL_PROJECT_H_
