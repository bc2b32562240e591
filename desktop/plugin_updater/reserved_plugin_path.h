// The folder of the client's own editor plugin, Plugins/Quarvane, anywhere
// in a project (the project's own or an engine-style nested Plugins
// folder). What lies there is installed by the client and is never
// published. Paths use "/" separators; the comparison is case-sensitive.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_RESERVED_PLUGIN_PATH_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_RESERVED_PLUGIN_PATH_H_

#include <string_view>

namespace quarvane::desktop {

inline bool is_reserved_plugin_path(std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  constexpr std::string_view kFolder = "Plugins/Quarvane";
  return path == kFolder || path.starts_with("Plugins/Quarvane/") ||
         path.ends_with("/Plugins/Quarvane") ||
         path.find("/Plugins/Quarvane/") != std::string_view::npos;
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_RESERVED_PLUGIN_PATH_H_
