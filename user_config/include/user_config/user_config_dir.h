// The per-user configuration folder both programs keep their shared files in,
// and the names of those files.
#ifndef QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_
#define QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarvane::user_config {

inline constexpr std::string_view kUserConfigFile = "config.toml";
inline constexpr std::string_view kTrustedServersFile = "trusted_servers.toml";

// Nothing when the system gives no per-user folders.
std::optional<std::filesystem::path> user_config_dir();
// "<folder>/config.toml" and "<folder>/trusted_servers.toml".
std::optional<std::filesystem::path> user_config_path();
std::optional<std::filesystem::path> trusted_servers_path();

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_
