// The workspace files the loopback endpoint touches: the snapshot baselines
// it records after a commit or a sync the editor plugin made, and the
// checkout records it must not override. Kept behind these two calls so the
// routes do not care how the workspace library spells them.
#ifndef QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_BASELINES_H_
#define QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_BASELINES_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvane::desktop {

using RevisionEntry = std::pair<std::string, std::int32_t>;

// Records each file's size and modification time on disk with its revision
// (below 1 keeps the recorded one) in snapshots.json, atomically. A path
// the workspace refuses is skipped with a warning, a missing file silently;
// failures are logged, never returned.
void record_snapshot_revisions(const std::filesystem::path& root,
                               const std::vector<RevisionEntry>& entries);

// Every path in any of the workspace's checkout records.
std::set<std::string> checked_out_paths(const std::filesystem::path& root);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_BASELINES_H_
