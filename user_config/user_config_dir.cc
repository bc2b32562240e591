#include "user_config/user_config_dir.h"

#include "common/known_folders.h"

namespace quarvane::user_config {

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
