/*
 * Keeps the recorded size, time and revision of workspace files in one JSON file below the
 * metadata folder. Changes are gathered in a change set, and a save merges them into the file as
 * it stands, under the workspace lock, so saves by others in between are kept. Readers can load
 * everything, load chosen paths, or visit entries one at a time without building the full map.
 * Save failures are logged, not returned, and unusable contents are moved aside before anything is
 * written.
 */
#include "workspace/snapshots.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "json/json.h"
#include "workspace/log_targets.h"
#include "workspace/metadata_file.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_lock.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// The file's `files` member handed on entry by entry: the map codec's
// reading rules, its values given to a visitor rather than kept.
struct VisitedSnapshotFiles {
  // Not owned: visit_snapshots points it at its own parameter, which outlives the decoding.
  const SnapshotVisitor* visit = nullptr;
};

struct VisitedSnapshotFilesCodec {
  // Each entry is decoded into a local and handed on at once, so memory does not grow with the
  // number of entries. The visitor has already seen the earlier entries when a later one fails.
  static bool decode(json::JsonReader& reader, VisitedSnapshotFiles& out) {
    return json::detail::decode_string_map(reader, [&out](std::string path, json::JsonReader& r) {
      FileSnapshot snapshot;
      if (!json::JsonCodec<FileSnapshot>::decode(r, snapshot))
        return false;
      (*out.visit)(path, snapshot);
      return true;
    });
  }
  static void encode(json::JsonWriter&, const VisitedSnapshotFiles&) {}
};

// FileSnapshots as a visit reads it: the same fields and forms.
struct VisitedSnapshots {
  VisitedSnapshotFiles files;
};
QUARVANE_JSON_RECORD_NAMED(VisitedSnapshots, "FileSnapshots",
                           QUARVANE_JSON_FIELD_WITH(files, VisitedSnapshotFilesCodec));

constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

void warn_failed_write(const fs::path& path, const std::string& reason) {
  log::warn(kSnapshotsLogTarget, "save_snapshots: failed to write " + path.string() + ": " +
                                     reason + " - files may be re-downloaded on the next sync");
}

// The snapshots a save merges into, or nothing when an unusable file could
// not be moved out of the way.
std::optional<FileSnapshots> load_for_save(const fs::path& path) {
  // Three ways on: a missing file starts empty, a valid one is merged into, and any other is moved
  // aside first so that its contents survive the save.
  MetadataFileText file = read_metadata_file(path);
  std::string reason = file.reason;
  if (file.state == MetadataFileText::State::kMissing)
    return FileSnapshots{};
  if (file.state == MetadataFileText::State::kRead) {
    if (auto snapshots = decode_snapshots(file.text))
      return snapshots;
    reason = "not a valid snapshot file";
  }
  auto aside = move_metadata_file_aside(path);
  // Without the move, the save would overwrite the old contents, so it is given up.
  if (!aside) {
    warn_failed_write(path, aside.error().detail());
    return std::nullopt;
  }
  log::warn(kSnapshotsLogTarget, "snapshots " + path.string() + " could not be read (" + reason +
                                     "); kept as " + aside->string());
  // From here the save starts empty, and the new file will hold just the entries of this change
  // set.
  return FileSnapshots{};
}

}  // namespace

// The last call for a path wins. Update and remove each clear the other's record, so a path is
// never in both, and a save may apply updates and removals in either order.
void SnapshotChangeSet::update(const std::string& path, FileSnapshot snapshot) {
  removals_.erase(path);
  updates_[path] = snapshot;
}

void SnapshotChangeSet::remove(const std::string& path) {
  updates_.erase(path);
  removals_.insert(path);
}

fs::path snapshots_path(const fs::path& root) {
  return root / kMetadataFolder / "snapshots.json";
}

std::int64_t file_time_to_mtime_ms(std::uint64_t file_time) {
  // Also keeps the unsigned subtraction below from wrapping round to a huge value.
  if (file_time < kUnixEpochAsFileTime)
    return 0;
  // File times count steps of 100 ns, so 10,000 make a millisecond, rounded down: 25,000 steps
  // after the 1970 mark give 2.
  return static_cast<std::int64_t>((file_time - kUnixEpochAsFileTime) / 10'000);
}

std::string encode_snapshots(const FileSnapshots& snapshots) {
  return json::encode_json(snapshots);
}

std::optional<FileSnapshots> decode_snapshots(std::string_view text) {
  auto decoded = json::decode_json<FileSnapshots>(text);
  if (!decoded)
    return std::nullopt;
  return *std::move(decoded);
}

// A missing, an unreadable and an invalid file all give empty snapshots; a caller cannot tell them
// apart here.
FileSnapshots load_snapshots(const fs::path& root) {
  MetadataFileText file = read_metadata_file(snapshots_path(root));
  if (file.state != MetadataFileText::State::kRead)
    return {};
  return decode_snapshots(file.text).value_or(FileSnapshots{});
}

// A false result can follow visits already made, since the fault may lie after good entries.
// Callers that collect must then discard what they have.
bool visit_snapshots(std::string_view text, const SnapshotVisitor& visit) {
  json::JsonReader reader(text);
  VisitedSnapshots visited;
  visited.files.visit = &visit;
  return json::JsonCodec<VisitedSnapshots>::decode(reader, visited) && reader.finish();
}

bool visit_snapshot_file(const fs::path& root, const SnapshotVisitor& visit) {
  MetadataFileText file = read_metadata_file(snapshots_path(root));
  // Nothing to visit is not a failure, so false is left to mean that the text could not be
  // decoded.
  if (file.state != MetadataFileText::State::kRead)
    return true;
  return visit_snapshots(file.text, visit);
}

FileSnapshots load_snapshots(const fs::path& root,
                             const std::function<bool(std::string_view path)>& wanted) {
  FileSnapshots kept;
  const bool read = visit_snapshot_file(root, [&](std::string_view path, const FileSnapshot& s) {
    if (wanted(path))
      kept.files.insert_or_assign(std::string(path), s);
  });
  // Drops entries gathered before the fault, so a damaged file yields nothing, as in the other
  // load_snapshots.
  if (!read)
    return {};
  return kept;
}

void record_snapshot(SnapshotChangeSet& changes, const fs::path& root, const std::string& path,
                     std::int32_t revision) {
  struct ::stat st;
  const fs::path local = root / path;
  // A file that cannot be examined leaves the change set untouched, and with it any recorded
  // entry.
  if (::stat(local.c_str(), &st) != 0)
    return;
  // Whole milliseconds since 1970, rounded down; times before 1970 are 0
  // (the record is defined on the Windows file-time scale, which stops there).
  const std::int64_t mtime_ms =
      st.st_mtim.tv_sec < 0
          ? 0
          : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // The revision goes in as given; a value of 0 or below is settled on saving, where the recorded
  // one is known.
  changes.update(path, FileSnapshot{static_cast<std::uint64_t>(st.st_size), mtime_ms, revision});
}

void save_snapshots(const fs::path& root, const SnapshotChangeSet& changes) {
  if (changes.empty())
    return;
  const fs::path path = snapshots_path(root);
  // Taken before the file is read, and the lock object lives until the function returns. Reading
  // first would let another save slip in between and be overwritten.
  auto lock = WorkspaceLock::acquire(root);
  if (!lock) {
    warn_failed_write(path, lock.error().message());
    return;
  }
  auto snapshots = load_for_save(path);
  if (!snapshots)
    return;
  for (const auto& [p, update] : changes.updates()) {
    FileSnapshot merged = update;
    // No revision given: a recorded 7 stays 7 while size and time are replaced, and a path without
    // an entry gets 0.
    if (merged.revision <= 0) {
      auto it = snapshots->files.find(p);
      merged.revision = it == snapshots->files.end() ? 0 : it->second.revision;
    }
    snapshots->files[p] = merged;
  }
  for (const std::string& p : changes.removals())
    snapshots->files.erase(p);

  // The process id keeps the temporary names of different processes apart.
  const std::string temp = "snapshots.json." + std::to_string(::getpid()) + ".qvtmp";
  auto written = common::replace_file_atomic(path, encode_snapshots(*snapshots), temp);
  if (!written)
    warn_failed_write(path, written.error().detail());
}

// Forgets the entries only; the files themselves are not touched. A path without an entry has no
// effect on the others.
void remove_snapshots(const fs::path& root, std::span<const std::string> paths) {
  SnapshotChangeSet changes;
  for (const std::string& p : paths)
    changes.remove(p);
  save_snapshots(root, changes);
}

}  // namespace quarvane::workspace
