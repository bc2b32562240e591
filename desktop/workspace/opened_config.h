// What the desktop reads of a workspace's .quarvane/config.toml when it
// opens it: the one reader of that file on the desktop's side, so a
// workspace the command line wrote opens with the same values.
#ifndef QUARVANE_DESKTOP_WORKSPACE_OPENED_CONFIG_H_
#define QUARVANE_DESKTOP_WORKSPACE_OPENED_CONFIG_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

struct OpenedConfig {
  std::string repo_id;
  std::string repo_name;
  std::string server_url;
  bool has_workspace = false;
  std::string workspace_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> owner;  // a non-empty text only
  std::int32_t last_synced_revision = 0;
};

// REPOSITORY_NOT_FOUND without the file; CONFIG_ERROR when it does not parse
// or lacks [repository], its name or its server_url.
CommandResult<OpenedConfig> read_opened_config(const std::filesystem::path& root);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_OPENED_CONFIG_H_
