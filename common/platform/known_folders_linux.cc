#include <cstdlib>
#include <string>

#include "common/known_folders.h"

namespace quarvane::common {
namespace {

constexpr const char* kApplicationFolder = "quarvane";

// The XDG rule: the variable when it holds an absolute path, else the
// fallback below HOME. Relative values are ignored, as the XDG base directory
// rules require.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<ProjectDirs> user_project_dirs() {
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  auto data = base_folder("XDG_DATA_HOME", ".local/share");
  auto cache = base_folder("XDG_CACHE_HOME", ".cache");
  if (!config || !data || !cache)
    return std::nullopt;
  ProjectDirs dirs;
  dirs.config_dir = *config / kApplicationFolder;
  dirs.data_dir = *data / kApplicationFolder;
  dirs.local_config_dir = dirs.config_dir;
  dirs.local_data_dir = dirs.data_dir;
  dirs.cache_dir = *cache / kApplicationFolder;
  dirs.preference_dir = dirs.config_dir;
  return dirs;
}

}  // namespace quarvane::common
