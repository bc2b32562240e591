// ensure_ue_plugin: keeps the product's editor plugin in an Unreal project
// in step with the manifest the maker publishes. A project without the
// plugin gets it at once; an update, another engine version, or a copy of
// the plugin the user put there themselves (no marker) is only reported
// until the caller passes `apply`. Needs no session and no AppState.
#ifndef QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_COMMANDS_H_
#define QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_COMMANDS_H_

#include <optional>
#include <string>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/plugin_updater/plugin_settings.h"
#include "json/record.h"

namespace quarvane::desktop {

struct PluginEnsureOutcome {
  std::string action;
  std::string ue_version;
  std::optional<std::string> plugin_version;  // null only with "needs_engine_path"
  std::string message;

  bool operator==(const PluginEnsureOutcome&) const = default;
};

QUARVANE_JSON_RECORD(PluginEnsureOutcome, QUARVANE_JSON_FIELD(action),
                     QUARVANE_JSON_FIELD(ue_version), QUARVANE_JSON_FIELD(plugin_version),
                     QUARVANE_JSON_FIELD(message));

void register_plugin_updater_commands(
    CommandTable& table, PluginUpdaterSettings settings = PluginUpdaterSettings::built_in());

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_PLUGIN_UPDATER_PLUGIN_COMMANDS_H_
