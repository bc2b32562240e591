// What the editor plugin commands are given when they are registered: the
// maker's download endpoint (a build setting, https only), the certificate
// authority to trust there instead of the system's (tests and private
// mirrors), and the limits that keep a hostile endpoint or archive from
// filling memory or disk.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_SETTINGS_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_SETTINGS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace quarvane::desktop {

struct PluginArchiveLimits {
  std::uint64_t max_entries = 20'000;
  // Counted as the bytes actually inflated, whatever the headers claim.
  std::uint64_t max_inflated_bytes = 2ULL << 30;
};

// Moves a folder; answers the failure, or a cleared code. Stands in for
// rename(2) so tests can reach the branches of a plugin folder held open.
using PluginRename = std::function<std::error_code(const std::filesystem::path& from,
                                                   const std::filesystem::path& to)>;

struct PluginInstallOptions {
  PluginArchiveLimits limits;
  PluginRename rename;  // empty: the file system's rename
};

struct PluginUpdaterSettings {
  // https base address; "/downloads/plugin-ue/latest.json" is appended.
  std::string download_base;
  // Set: the PEM file of the authorities trusted for the manifest and the
  // archives, in place of the system's bundle.
  std::optional<std::filesystem::path> ca_file;
  std::uint64_t max_manifest_bytes = 1ULL << 20;
  std::uint64_t max_archive_bytes = 512ULL << 20;
  PluginInstallOptions install;

  // The endpoint this program was built with (QUARVANE_PLUGIN_DOWNLOAD_BASE)
  // and the system's authorities.
  static PluginUpdaterSettings built_in();
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_SETTINGS_H_
