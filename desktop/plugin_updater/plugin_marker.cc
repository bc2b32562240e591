/*
 * Keeps a small JSON marker inside the plugin folder, reading and writing it through the one path
 * that installed_marker_path builds. A read turns every failure into an empty optional, so callers
 * cannot tell a missing marker from a damaged one. A write does report its failure, as a
 * CommandError carrying the I/O detail.
 */
#include "desktop/plugin_updater/plugin_marker.h"

#include "common/atomic_file.h"
#include "desktop/api/api_error_map.h"
#include "desktop/plugin_updater/plugin_install.h"
#include "json/json.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

fs::path installed_marker_path(const fs::path& project) {
  return plugin_dir(project) / ".quarvane-plugin.json";
}

std::optional<InstalledMarker> read_installed_marker(const fs::path& project) {
  common::IoResult<std::string> text = common::read_file(installed_marker_path(project));
  // The lossy conversion alters malformed UTF-8, so a text that differs from its converted form is
  // rejected before the JSON decoder sees it.
  if (!text || utf8_lossy(*text) != *text)
    return std::nullopt;
  // The marker is an object; the record's array form is no marker.
  std::size_t first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (*text)[first] != '{')
    return std::nullopt;
  auto marker = json::decode_json<InstalledMarker>(*text);
  if (!marker)
    return std::nullopt;
  return std::move(*marker);
}

CommandResult<void> write_installed_marker(const fs::path& project, const InstalledMarker& marker) {
  std::string text = json::encode_json_pretty(marker);
  const fs::path path = installed_marker_path(project);
  common::IoResult<void> written =
      common::replace_file_atomic(path, text, common::default_temp_name(path));
  if (!written)
    return std::unexpected(
        CommandError::file_error("write plugin marker: " + written.error().detail()));
  return {};
}

}  // namespace quarvane::desktop
