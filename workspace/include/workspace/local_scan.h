// The files of a workspace under version control: every file below the root
// that the ignore rules keep, found without asking the server.
#ifndef QUARVANE_WORKSPACE_LOCAL_SCAN_H_
#define QUARVANE_WORKSPACE_LOCAL_SCAN_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/ignore_rules.h"

namespace quarvane::workspace {

// Whether the walk enters a folder (repository-relative path, "/" between
// components): never ".git" or ".quarvane"; one of the generated folders
// (Binaries, Build, Saved, Intermediate, DerivedDataCache, .vs, .vscode,
// .idea) only when the rules keep "{folder}/dummy", so a walk never descends
// into the thousands of files an engine regenerates.
bool scan_enters_folder(const IgnoreRules& rules, std::string_view relative);

// The repository-relative paths of the regular files below `root` (links
// not followed into folders; a link to a regular file, or leading nowhere,
// counts as a file) that the rules keep, in walk order; pipes, sockets and
// devices, and links to them, are no files. Paths starting with ".quarvane" or ".git" (the
// ignore file and the top-level git files too) are never listed. Entries
// that cannot be read are passed over. Never fails.
std::vector<std::string> scan_local_files(const std::filesystem::path& root,
                                          const IgnoreRules& rules);
// The same with the workspace's own rules (load_ignore_rules).
std::vector<std::string> scan_local_files(const std::filesystem::path& root);

// What stat(2) says of a found file, links followed.
struct ScannedAttributes {
  std::int64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  std::uint32_t mode = 0;
};

struct ScannedFile {
  std::string path;                             // repository-relative
  std::optional<ScannedAttributes> attributes;  // nothing when they could not be read
};

// The files scan_local_files finds, each with its attributes read from its
// open folder, so no path is resolved from the root again. The attributes
// are read on `threads` threads of the call's own while the walk goes on (0:
// half the processors, at most four; 1: on the calling thread). Files come
// out folder by folder; the order within the whole is not the walk's.
std::vector<ScannedFile> scan_local_files_with_attributes(const std::filesystem::path& root,
                                                          const IgnoreRules& rules,
                                                          unsigned threads = 0);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_LOCAL_SCAN_H_
