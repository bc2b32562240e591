// Refreshing the snapshots of files a command has just written or sent, and
// asking them whether a file changed since.
//
// Every save merges into snapshots.json under the workspace's lock
// (workspace_lock.h), so two commands refreshing different files, in one
// program or in both, never lose each other's entries.
#ifndef QUARVANE_WORKSPACE_SNAPSHOT_FILES_H_
#define QUARVANE_WORKSPACE_SNAPSHOT_FILES_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "workspace/snapshots.h"

namespace quarvane::workspace {

// One file to refresh: its repository-relative path and the server revision
// its content now holds (0 or less: keep the recorded revision, 0 without one).
using SnapshotEntry = std::pair<std::string, std::int32_t>;

// Records each file's current size and last-write time
// with its revision and saves. A path safe_join refuses is skipped with a
// warning; a file whose metadata cannot be read (gone) keeps its old entry.
// The key is the path as given. Never fails; a failed save is logged.
void snapshot_files_with_revisions(const std::filesystem::path& root,
                                   std::span<const SnapshotEntry> entries);

// snapshot_files_with_revisions with revision 0 for every path.
void snapshot_files(const std::filesystem::path& root, std::span<const std::string> paths);

// Whether <root>/<path> differs from its snapshot: no entry, another size or
// another last-write time. A file that cannot be read is not modified.
bool is_modified_since_snapshot(const std::filesystem::path& root, std::string_view path,
                                const FileSnapshots& snapshots);

// The revision recorded for `path`, 0 without an entry.
std::int32_t snapshot_revision(const FileSnapshots& snapshots, std::string_view path);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_SNAPSHOT_FILES_H_
