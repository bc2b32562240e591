#include "workspace/snapshot_files.h"

#include <sys/stat.h>

#include "common/log.h"
#include "workspace/log_targets.h"
#include "workspace/safe_join.h"
#include "workspace/server_path.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// On the snapshots' own scale: whole ms since 1970, times before it 0.
std::int64_t mtime_ms_of(const struct ::stat& st) {
  if (st.st_mtim.tv_sec < 0)
    return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

void snapshot_files_with_revisions(const fs::path& root, std::span<const SnapshotEntry> entries) {
  SnapshotChangeSet changes;
  for (const auto& [path, revision] : entries) {
    WorkspaceResult<fs::path> target = safe_join(root, path);
    if (!target) {
      log::warn(kSnapshotsLogTarget, "snapshot_files_with_revisions: skipping unsafe path " + path +
                                         ": " + target.error().text());
      continue;
    }
    struct ::stat st {};
    if (::stat(target->c_str(), &st) != 0)
      continue;  // gone: its old entry, if any, stays
    changes.update(path, FileSnapshot{static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st),
                                      revision > 0 ? revision : 0});
  }
  // The save merges into the file as it is now, under the workspace's
  // lock: a revision of 0 keeps the recorded one.
  save_snapshots(root, changes);
}

void snapshot_files(const fs::path& root, std::span<const std::string> paths) {
  std::vector<SnapshotEntry> entries;
  entries.reserve(paths.size());
  for (const std::string& path : paths)
    entries.emplace_back(path, 0);
  snapshot_files_with_revisions(root, entries);
}

bool is_modified_since_snapshot(const fs::path& root, std::string_view path,
                                const FileSnapshots& snapshots) {
  // Only asks about files inside the workspace: a path from outside that
  // breaks the rule names nothing there.
  if (!is_valid_server_path(path))
    return false;
  struct ::stat st {};
  if (::stat((root / path).c_str(), &st) != 0)
    return false;
  auto it = snapshots.files.find(std::string(path));
  if (it == snapshots.files.end())
    return true;
  return static_cast<std::uint64_t>(st.st_size) != it->second.size ||
         mtime_ms_of(st) != it->second.mtime_ms;
}

std::int32_t snapshot_revision(const FileSnapshots& snapshots, std::string_view path) {
  auto it = snapshots.files.find(std::string(path));
  return it == snapshots.files.end() ? 0 : it->second.revision;
}

}  // namespace quarvane::workspace
