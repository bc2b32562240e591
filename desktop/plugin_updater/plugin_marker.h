// The installed-plugin marker, Plugins/Quarvane/.quarvane-plugin.json: which
// manifest build was installed, for which engine version and when. It
// travels with the plugin folder, so a replaced plugin takes its marker
// along and the new folder has none until one is written.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_MARKER_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_MARKER_H_

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/net/command_error.h"
#include "json/record.h"

namespace quarvane::desktop {

struct InstalledMarker {
  std::string plugin_version;
  std::string ue_version;
  std::string sha256;  // as the manifest gave it
  // Whole seconds since 1970 in decimal; empty before 1970 or when absent.
  std::string installed_at;

  bool operator==(const InstalledMarker&) const = default;
};

QUARVANE_JSON_RECORD(InstalledMarker, QUARVANE_JSON_FIELD(plugin_version),
                     QUARVANE_JSON_FIELD(ue_version), QUARVANE_JSON_FIELD(sha256),
                     QUARVANE_JSON_DEFAULTED(installed_at));

std::filesystem::path installed_marker_path(const std::filesystem::path& project);

// Nothing for a missing, unreadable or malformed marker; never fails.
std::optional<InstalledMarker> read_installed_marker(const std::filesystem::path& project);

// The pretty form, replaced atomically (a crash leaves the old marker or the
// new one, never a torn one). REQUIRES: the plugin folder exists.
CommandResult<void> write_installed_marker(const std::filesystem::path& project,
                                           const InstalledMarker& marker);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_MARKER_H_
