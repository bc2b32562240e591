// Building the process's shared state the way the program starts: load the
// user configuration (defaults when the folder is unknown), give every
// remembered workspace an identity, load the pin set (trust store plus the
// configuration's legacy pins), build the shared server client over it, and
// wrap it all in one AppState. Used by the desktop entry and the headless
// host alike, so both start from the same state.
#ifndef QUARVANE_DESKTOP_APP_STARTUP_H_
#define QUARVANE_DESKTOP_APP_STARTUP_H_

#include <filesystem>
#include <optional>

#include "desktop/core/app_config.h"
#include "desktop/core/app_state.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/plugin_updater/plugin_settings.h"
#include "desktop/server_commands/admin_update_check.h"

namespace quarvane::desktop {

// Gives each recent workspace without a `workspace_id` a fresh UUID v4 (and,
// when its `workspace_name` is empty too, its repository `name`). True when
// an entry changed.
bool assign_workspace_identities(AppConfig& config);

struct StartupOptions {
  // The configuration folder; the user's own when unset.
  std::optional<std::filesystem::path> config_folder;
  // Build the shared server client (off for hosts that reach no server).
  bool build_server_client = true;
};

// The shared state as described above, built after logging is set up and
// before any window. Never fails: what cannot be loaded falls back as the
// program does (defaults, empty pin set, no client).
SharedAppState build_app_state(const StartupOptions& options);

// Every command that is built, in one table: the desktop entry and the
// headless host register the same set. Each command family adds its
// register_*_commands call here once it exists. `plugin` is where the
// editor plugin commands download from (tests pass their own endpoint), and
// `manifest` where the server-update check reads the published release.
CommandTable build_command_table(
    const PluginUpdaterSettings& plugin = PluginUpdaterSettings::built_in(),
    const ServerManifestSource& manifest = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_APP_STARTUP_H_
