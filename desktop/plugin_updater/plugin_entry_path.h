// Where one archive entry of the editor plugin goes, from its name alone.
// Both separators count; empty and "." pieces vanish; a name with any ".."
// piece, or with nothing left, is skipped. So a name can never point above
// the folder it is extracted into, whatever the archive says.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_ENTRY_PATH_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_ENTRY_PATH_H_

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarvane::desktop {

struct PluginEntryPath {
  std::filesystem::path relative;  // pieces joined, never empty, never absolute
  bool folder = false;             // the name ends with a separator
};

// Nothing: the entry is skipped.
std::optional<PluginEntryPath> plugin_entry_path(std::string_view name);

// True when `path` lies below `base`, compared component by component
// (both taken as written, no file system access).
bool lies_below(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_ENTRY_PATH_H_
