/*
 * Tracks folder creation by noting which levels are missing before they are made. A later cleanup
 * walks that record backwards, child before parent.
 */
#include "desktop/builds/made_folders.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

std::error_code MadeFolders::make(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Climbs to the first level that exists. For a/b/c with only a present, `missing` is a/b/c, a/b,
  // and made_ then receives a/b, a/b/c.
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, error));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path())
      break;
  }
  fs::create_directories(folder, error);
  // What was made before a failure is remembered too.
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    std::error_code status;
    if (fs::is_directory(fs::symlink_status(*p, status)))
      made_.push_back(*p);
  }
  return error;
}

void MadeFolders::remove_empty() const {
  for (auto p = made_.rbegin(); p != made_.rend(); ++p) {
    std::error_code error;
    if (fs::is_empty(*p, error) && !error)
      fs::remove(*p, error);
  }
}

}  // namespace quarvane::desktop
