// The folders one operation made on the way to its files, so that an
// operation which fails leaves none of them behind empty. Folders that hold
// something (a file placed before the failure, kept so a later run resumes
// from it) stay. Used by one thread at a time.
#ifndef QUARVANE_DESKTOP_BUILDS_MADE_FOLDERS_H_
#define QUARVANE_DESKTOP_BUILDS_MADE_FOLDERS_H_

#include <filesystem>
#include <system_error>
#include <vector>

namespace quarvane::desktop {

class MadeFolders {
 public:
  // Creates `folder` with its missing parents, remembering each it made.
  std::error_code make(const std::filesystem::path& folder);

  // Removes, deepest first, each remembered folder that is empty; a folder
  // that cannot be removed stays, silently.
  void remove_empty() const;

 private:
  std::vector<std::filesystem::path> made_;  // a folder after its parent
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_MADE_FOLDERS_H_
