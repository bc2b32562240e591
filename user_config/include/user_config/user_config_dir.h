// The per-user configuration folder both programs keep their shared files in,
// and the names of those files.
#ifndef QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_
#define QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/io_error.h"

namespace quarvane::user_config {

inline constexpr std::string_view kUserConfigFile = "config.toml";
inline constexpr std::string_view kTrustedServersFile = "trusted_servers.toml";

// The folder holds sessions' settings and the trust store: it and every file
// in it are the user's alone, whatever the umask, as a credential file is.
inline constexpr unsigned kUserFolderMode = 0700;
inline constexpr unsigned kUserFileMode = 0600;

// Creates `folder` with its missing parents, each one it creates given
// kUserFolderMode exactly. Folders that exist are left as they are. The
// error names the folder that could not be made.
common::IoResult<void> create_user_folder(const std::filesystem::path& folder);

// Nothing when the system gives no per-user folders.
std::optional<std::filesystem::path> user_config_dir();
// "<folder>/config.toml" and "<folder>/trusted_servers.toml".
std::optional<std::filesystem::path> user_config_path();
std::optional<std::filesystem::path> trusted_servers_path();

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_USER_CONFIG_DIR_H_
