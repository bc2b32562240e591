/*
 * Builds what the process runs on: one function turns the start options into the shared state,
 * another fills the command table, and a helper completes the loaded configuration in between. The
 * order inside build_app_state matters: the pinned fingerprints are taken out of the configuration
 * before it is moved into the state, and the pin store made from them goes both to the state and
 * to the HTTP client. The table is built apart from the state and reads nothing from it.
 */
#include "desktop/app/startup.h"

#include "common/log.h"
#include "common/uuid.h"
#include "desktop/auth/auth_commands.h"
#include "desktop/builds/binaries_publish.h"
#include "desktop/builds/builds_commands.h"
#include "desktop/core/core_commands.h"
#include "desktop/net/http_clients.h"
#include "desktop/net/log_targets.h"
#include "desktop/net/trusted_servers.h"
#include "desktop/plugin_updater/plugin_commands.h"
#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/collaboration_commands.h"
#include "desktop/transfer/commit_download.h"
#include "desktop/unreal/unreal_commands.h"
#include "desktop/workspace/workspace_commands.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {

namespace {}  // namespace

bool assign_workspace_identities(AppConfig& config) {
  bool changed = false;
  for (auto& repo : config.recent_repositories) {
    // An identity once given is kept, so a second pass over the same configuration returns false.
    if (!repo.workspace_id.empty())
      continue;
    repo.workspace_id = common::uuid_v4();
    if (repo.workspace_name.empty())
      repo.workspace_name = repo.name;
    changed = true;
  }
  return changed;
}

SharedAppState build_app_state(const StartupOptions& options) {
  CommandResult<AppConfig> loaded = options.config_folder
                                        ? load_config_at_startup_in(*options.config_folder)
                                        : load_config_at_startup();
  AppConfig config = loaded ? std::move(*loaded) : AppConfig::defaults();
  // Only a changed configuration is written, so a start that finds every identity in place leaves
  // the file alone.
  if (assign_workspace_identities(config)) {
    // A failed save is harmless: the identities live in memory and go out
    // with the next successful save.
    (void)(options.config_folder ? save_app_config_in(*options.config_folder, config)
                                 : save_app_config(config));
  }
  // Copied before `config` is moved into the state below; after that move its fingerprints can no
  // longer be read here.
  PinMap legacy(config.pinned_fingerprints.begin(), config.pinned_fingerprints.end());
  std::shared_ptr<PinStore> pins =
      options.config_folder ? load_trusted_servers_from(
                                  *options.config_folder / user_config::kTrustedServersFile, legacy)
                            : load_trusted_servers(legacy);
  AppState state = AppState::from_config(std::move(config), pins);
  state.config_folder = options.config_folder;
  if (options.build_server_client) {
    auto client = build_shared_http_client(pins);
    if (client) {
      state.client = std::move(*client);
    } else {
      log::error(kStateLogTarget,
                 "building the server client failed; commands that reach the server will fail",
                 {{"error", client.error()}});
    }
  }
  return make_shared_state(std::move(state));
}

CommandTable build_command_table(const PluginUpdaterSettings& plugin,
                                 const ServerManifestSource& manifest) {
  CommandTable table;
  register_core_commands(table);
  register_auth_commands(table);
  register_transfer_commands(table);
  register_collaboration_commands(table);
  CheckinOptions checkin;
  checkin.publish = editor_binaries_publisher();
  register_workspace_commands(table, std::move(checkin));
  register_unreal_commands(table);
  // `plugin` reaches only this family and `manifest` only the admin commands.
  register_plugin_updater_commands(table, plugin);
  register_builds_commands(table);
  register_admin_commands(table, manifest);
  return table;
}

}  // namespace quarvane::desktop
