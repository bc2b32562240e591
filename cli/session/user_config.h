// The user configuration file config.toml in the per-user configuration
// folder, shared with the desktop client (user_config/shared_config.h). The
// command line reads two keys (default_server_url, default_username) and
// rewrites the file only to remove the legacy plain-text token keys; every
// other key survives. The file is read afresh on every call.
#ifndef QUARVANE_CLI_SESSION_USER_CONFIG_H_
#define QUARVANE_CLI_SESSION_USER_CONFIG_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "user_config/shared_config.h"

namespace quarvane::cli {

using user_config::SharedConfig;

// The path of config.toml, or nothing when there are no per-user folders.
std::optional<std::filesystem::path> user_config_path();

// Both keys empty when the folders, the file or a valid TOML text is missing.
SharedConfig load_shared_config();

// config.toml as it stands, for a command that must not take a damaged file
// for a missing one.
struct UserConfigReading {
  // The two keys; of a damaged file, what its intact top-level lines give.
  SharedConfig defaults;
  // Why a file that exists is no valid configuration; nothing otherwise.
  std::optional<std::string> damage;
};
UserConfigReading read_user_config();

// The shared keys that single top-level lines of a damaged text still give,
// each line read on its own: a file cut short or broken further down keeps
// the defaults written at its top.
SharedConfig salvage_shared_keys(std::string_view text);

// The legacy `auth_token` of config.toml when `auth_username` equals `user`
// byte for byte; nothing otherwise or on any failure. The token belongs only
// to the server the file names as default_server_url: read_stored_token
// checks that before it uses one.
std::optional<std::string> read_legacy_token(std::string_view user);

// Removes `auth_token` and `auth_username` and writes the whole document back
// (keys sorted, comments dropped) whenever the file parses; a file that is
// missing, unreadable or not TOML is left exactly as it is. Failures are
// ignored.
void scrub_config_credentials();

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_SESSION_USER_CONFIG_H_
