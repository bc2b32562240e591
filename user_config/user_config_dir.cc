/*
 * Finds the per-user paths of the settings and trust store files, and creates folders for them one
 * level at a time. The path functions only build names and give nullopt when the platform's
 * project folders are unknown; creating is a separate step for whoever writes.
 */
#include "user_config/user_config_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/known_folders.h"

namespace quarvane::user_config {

common::IoResult<void> create_user_folder(const std::filesystem::path& folder) {
  std::filesystem::path made;
  // For "/home/ana" the prefixes tried are "/", "/home" and "/home/ana". A prefix that already
  // exists gives EEXIST and keeps its mode, since chmod runs only after a mkdir that succeeded.
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), kUserFolderMode) == 0) {
      // The umask may have taken bits away, or (at 0 or 022) may take none
      // from a mode that was never meant to be wider.
      if (::chmod(made.c_str(), kUserFolderMode) != 0)
        return std::unexpected(common::IoError::from_errno(made.string(), errno));
    } else if (errno != EEXIST) {
      return std::unexpected(common::IoError::from_errno(made.string(), errno));
    }
  }
  return {};
}

std::optional<std::filesystem::path> user_config_dir() {
  std::optional<common::ProjectDirs> dirs = common::user_project_dirs();
  if (!dirs)
    return std::nullopt;
  return dirs->config_dir;
}

std::optional<std::filesystem::path> user_config_path() {
  std::optional<std::filesystem::path> dir = user_config_dir();
  if (!dir)
    return std::nullopt;
  return *dir / kUserConfigFile;
}

std::optional<std::filesystem::path> trusted_servers_path() {
  std::optional<std::filesystem::path> dir = user_config_dir();
  if (!dir)
    return std::nullopt;
  return *dir / kTrustedServersFile;
}

}  // namespace quarvane::user_config
