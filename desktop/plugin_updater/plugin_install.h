// Putting a downloaded, digest-checked plugin archive into an Unreal
// project. The archive is extracted into Plugins/.Quarvane.new, the current
// Plugins/Quarvane is moved to Plugins/.Quarvane.old, the new folder is
// moved in, and the old one moved back if that fails: the plugin folder
// never holds a partly extracted archive, and a failed install leaves the
// previous plugin in place. Two installs into one project must not overlap
// (they share the staging and backup folders); the caller keeps them apart.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_INSTALL_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_INSTALL_H_

#include <filesystem>
#include <string_view>

#include "desktop/net/command_error.h"
#include "desktop/plugin_updater/plugin_settings.h"

namespace quarvane::desktop {

// The project-relative places of the plugin.
std::filesystem::path plugin_dir(const std::filesystem::path& project);          // Plugins/Quarvane
std::filesystem::path plugin_staging_dir(const std::filesystem::path& project);  // .Quarvane.new
std::filesystem::path plugin_backup_dir(const std::filesystem::path& project);   // .Quarvane.old

// Blocks on file work: run it on the blocking pool.
CommandResult<void> install_plugin_archive(const std::filesystem::path& project,
                                           std::string_view archive,
                                           const PluginInstallOptions& options = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_INSTALL_H_
