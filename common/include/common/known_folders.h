// The per-user folders both programs keep their files in. On Windows they
// come from the known-folder service (roaming and local application data,
// then "quarvane\Quarvane\{config,data,cache}"); here from the XDG base
// directories, so both programs agree on one configuration folder.
#ifndef QUARVANE_COMMON_KNOWN_FOLDERS_H_
#define QUARVANE_COMMON_KNOWN_FOLDERS_H_

#include <filesystem>
#include <optional>

namespace quarvane::common {

struct ProjectDirs {
  std::filesystem::path config_dir;        // $XDG_CONFIG_HOME/quarvane
  std::filesystem::path data_dir;          // $XDG_DATA_HOME/quarvane
  std::filesystem::path local_config_dir;  // same as config_dir on Linux
  std::filesystem::path local_data_dir;    // same as data_dir on Linux
  std::filesystem::path cache_dir;         // $XDG_CACHE_HOME/quarvane
  std::filesystem::path preference_dir;    // same as config_dir
};

// Nothing when neither the XDG variable nor HOME gives an absolute base for
// one of the folders. Creates no folder: writers create what they need.
std::optional<ProjectDirs> user_project_dirs();

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_KNOWN_FOLDERS_H_
