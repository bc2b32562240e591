// File snapshots: for each file last brought from or sent to the server, the
// server revision of that content and the file's size and last-write time
// right after. Kept in ".quarvane/snapshots.json", shared with the desktop
// client. A command collects its changes in a SnapshotChangeSet and saves
// them once (or every so often); a save merges them into the file that is on
// disk at that moment, under the workspace's lock (workspace_lock.h).
// Nothing is cached between calls.
#ifndef QUARVANE_WORKSPACE_SNAPSHOTS_H_
#define QUARVANE_WORKSPACE_SNAPSHOTS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quarvane::workspace {

// `revision` reads as 0 when absent (also when left off the end of the array
// form); null is refused.
struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;  // last-write time, whole ms since 1970 (0 before it)
  std::int32_t revision = 0;  // 0 when none was given

  bool operator==(const FileSnapshot&) const = default;
};
QUARVANE_JSON_RECORD(FileSnapshot, QUARVANE_JSON_FIELD(size), QUARVANE_JSON_FIELD(mtime_ms),
                     QUARVANE_JSON_DEFAULTED(revision));

// `files` must be an object; a path given twice keeps the later value (the
// file may have been edited or merged by hand, and the later entry is newer).
struct FileSnapshots {
  std::map<std::string, FileSnapshot> files;  // repository-relative path -> record

  bool operator==(const FileSnapshots&) const = default;
};
QUARVANE_JSON_RECORD(FileSnapshots, QUARVANE_JSON_FIELD(files));

// What one command changes. A path is in at most one of the two parts.
class SnapshotChangeSet {
 public:
  // Stores (replacing) an update and drops a pending removal of the path.
  void update(const std::string& path, FileSnapshot snapshot);
  // Records a removal and drops a pending update of the path.
  void remove(const std::string& path);

  bool empty() const { return updates_.empty() && removals_.empty(); }
  const std::map<std::string, FileSnapshot>& updates() const { return updates_; }
  const std::set<std::string>& removals() const { return removals_; }

 private:
  std::map<std::string, FileSnapshot> updates_;
  std::set<std::string> removals_;
};

// <root>/.quarvane/snapshots.json
std::filesystem::path snapshots_path(const std::filesystem::path& root);

// The recorded snapshots; a missing, unreadable or malformed file reads as
// empty. Never fails and reports nothing.
FileSnapshots load_snapshots(const std::filesystem::path& root);

// One entry of the file as a reader hands it on; `path` lasts for the call.
using SnapshotVisitor = std::function<void(std::string_view path, const FileSnapshot& snapshot)>;

// Reads a snapshot text entry by entry without keeping the entries: each is
// handed to `visit` in the text's order, a path given twice twice, the later
// last. False when the text breaks the rules decode_snapshots reads it by, in
// which case what `visit` was handed must be dropped: it reads as empty.
bool visit_snapshots(std::string_view text, const SnapshotVisitor& visit);

// visit_snapshots over the workspace's file. A missing or unreadable file
// hands on nothing and is not a fault.
bool visit_snapshot_file(const std::filesystem::path& root, const SnapshotVisitor& visit);

// load_snapshots keeping only the paths `wanted` accepts: a command that asks
// about a few files holds only theirs, however many the file records.
FileSnapshots load_snapshots(const std::filesystem::path& root,
                             const std::function<bool(std::string_view path)>& wanted);

// Records the current size and last-write time of <root>/<path> with
// `revision` as an update. When the file's metadata cannot be read the change
// set is left as it is.
void record_snapshot(SnapshotChangeSet& changes, const std::filesystem::path& root,
                     const std::string& path, std::int32_t revision);

// Merges `changes` into the file on disk: an update with revision <= 0 keeps
// the stored revision (or 0); removals drop entries. An empty change set
// touches nothing. The file is rewritten through "snapshots.json.{pid}.qvtmp",
// fsync and rename; ".quarvane" is not created. Never fails: a failed write is
// logged as a warning (target "quarvane::snapshots") and the old file stays. A
// file that exists but cannot be read or decoded is moved aside (warning)
// rather than overwritten.
void save_snapshots(const std::filesystem::path& root, const SnapshotChangeSet& changes);

// save_snapshots with every path of `paths` as a removal.
void remove_snapshots(const std::filesystem::path& root, std::span<const std::string> paths);

// The compact text of the file, members "size", "mtime_ms", "revision" in order.
std::string encode_snapshots(const FileSnapshots& snapshots);
// The snapshots a text holds (object or positional forms), or nothing when it
// breaks the reading rules.
std::optional<FileSnapshots> decode_snapshots(std::string_view text);

// Converts a Windows file time (100 ns since 1601) to whole ms since 1970,
// 0 for times before 1970.
std::int64_t file_time_to_mtime_ms(std::uint64_t file_time);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_SNAPSHOTS_H_
