// Publishing a packaged build: every file under the workspace's
// Packages/<config>, each hashed and sent with the per-file upload, then the
// build registered with its version, executable and file list.
#ifndef QUARVANE_DESKTOP_BUILDS_BUILD_PUBLISH_H_
#define QUARVANE_DESKTOP_BUILDS_BUILD_PUBLISH_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/builds/builds_services.h"
#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

// One file of a build folder as the scan found it.
struct ScannedBuildFile {
  std::filesystem::path full;
  std::string relative;  // "/" separators
  std::uint64_t size = 0;
  std::filesystem::file_time_type mtime;
};

// The files under `root` (links not followed, unreadable entries passed
// over). FILE_ERROR "File too large ({} bytes): {}" for one above 8 GiB, at
// once; "No files found under {}" when there is none.
CommandResult<std::vector<ScannedBuildFile>> scan_build_folder(const std::filesystem::path& root);

// publish_build
void register_build_publish_commands(CommandTable& table, const BuildsServices& services);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BUILD_PUBLISH_H_
