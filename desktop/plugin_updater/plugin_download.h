// The editor plugin's side of the maker's download endpoint: which engine
// version a project needs, the plugin manifest, and the digest-checked
// archive. Both requests go to the public endpoint (never to the
// version-control server, so no token goes with them), over https only,
// redirects included, and each body is held to a limit before it is read.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_DOWNLOAD_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_DOWNLOAD_H_

#include <optional>
#include <string>
#include <string_view>

#include "desktop/net/command_error.h"
#include "desktop/plugin_updater/plugin_settings.h"
#include "records/build_records.h"

namespace quarvane::desktop {

// "{major}.{minor}" of a version association (5.4.1 gives 5.4, a lone 5
// gives 5); otherwise that of the engine's Build.version when an engine path
// is given; otherwise nothing. A braced GUID association is no version.
std::optional<std::string> resolve_plugin_ue_version(std::string_view association,
                                                     const std::string& engine_path);

// GET {base}/downloads/plugin-ue/latest.json. Blocks.
CommandResult<records::PluginManifest> fetch_plugin_manifest(const PluginUpdaterSettings& settings);

// The build's archive, whole, once its SHA-256 matches. Blocks.
CommandResult<std::string> download_plugin_zip(const PluginUpdaterSettings& settings,
                                               const records::PluginBuild& build);

// ASCII letters compared without regard to case; lengths must agree.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_DOWNLOAD_H_
