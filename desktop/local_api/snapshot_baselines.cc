/*
 * Moves data between the endpoint and the workspace library's files under a root folder. Recording
 * gathers the accepted revisions into one change set and saves it at the end, while the checkout
 * lookup merges the paths of the record files it can decode.
 */
#include "desktop/local_api/snapshot_baselines.h"

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "workspace/checkouts.h"
#include "workspace/safe_join.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

constexpr std::string_view kLogTarget = "quarvane_desktop::local_api";

}  // namespace

void record_snapshot_revisions(const std::filesystem::path& root,
                               const std::vector<RevisionEntry>& entries) {
  // Filled across the whole loop and saved once, so a long list costs one save instead of one per
  // file.
  workspace::SnapshotChangeSet changes;
  for (const auto& [path, revision] : entries) {
    auto joined = workspace::safe_join(root, path);
    if (!joined) {
      log::warn(kLogTarget,
                fmt::format("snapshot_files_with_revisions: skipping unsafe path {}: {}", path,
                            joined.error().text()));
      continue;
    }
    workspace::record_snapshot(changes, root, path, revision);
  }
  workspace::save_snapshots(root, changes);
}

std::set<std::string> checked_out_paths(const std::filesystem::path& root) {
  std::set<std::string> paths;
  // With the error code, a missing ".quarvane" folder gives an empty iteration, and so an empty
  // set, instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root / ".quarvane", ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("checkouts_") || !name.ends_with(".json"))
      continue;
    auto text = common::read_file(entry.path());
    if (!text)
      continue;
    // The set merges duplicates: a path present in two records appears once.
    if (auto set = workspace::decode_checkouts(*text))
      paths.insert(set->begin(), set->end());
  }
  return paths;
}

}  // namespace quarvane::desktop
