/*
 * Keeps a record of size, modification time and revision for files of the workspace in one JSON
 * file. Callers gather updates and removals in a change set; saving loads the stored records,
 * merges the set into them and replaces the file atomically. Decoding is all or nothing: one bad
 * record makes the whole file unusable. A plain load then returns no snapshots and leaves the file
 * alone, while a save first moves it aside. Failed saves are logged and not returned, so callers
 * go on without knowing.
 */
#include "cli/workspace/snapshots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "cli/workspace/metadata_file.h"
#include "cli/workspace/metadata_json.h"
#include "cli/workspace/workspace_config.h"
#include "common/atomic_file.h"
#include "common/log.h"

namespace quarvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quarvane::snapshots";
// The start of 1970 on the Windows file-time scale, which counts steps of 100 nanoseconds from
// 1601.
constexpr std::uint64_t kUnixEpochAsFileTime = 116'444'736'000'000'000ULL;

using Kind = MetadataJson::Kind;

// Accepts a record as an array of size, time and optional revision, or as an object with named
// members. A missing revision reads as 0, but one that is present and malformed rejects the
// record.
std::optional<FileSnapshot> decode_record(const MetadataJson& value) {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  std::optional<std::int32_t> revision;
  auto decode_revision = [](const MetadataJson& v) -> std::optional<std::int32_t> {
    // The range is checked on the 64-bit value, because the narrowing cast would silently change a
    // number that does not fit.
    auto n = v.as_i64();
    if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
        *n > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(*n);
  };

  if (value.kind == Kind::kArray) {
    if (value.items.size() < 2 || value.items.size() > 3)
      return std::nullopt;
    size = value.items[0].as_u64();
    mtime = value.items[1].as_i64();
    if (!size || !mtime)
      return std::nullopt;
    if (value.items.size() == 3) {
      revision = decode_revision(value.items[2]);
      if (!revision)
        return std::nullopt;
    }
    return FileSnapshot{*size, *mtime, revision.value_or(0)};
  }
  if (value.kind != Kind::kObject)
    return std::nullopt;
  // The parsed members may repeat a key, so each known one is tracked and a second occurrence
  // rejects the record. Unknown keys are skipped.
  bool seen_size = false, seen_mtime = false, seen_revision = false;
  for (const auto& [key, member] : value.members) {
    if (key == "size") {
      if (seen_size)
        return std::nullopt;
      seen_size = true;
      // The condition tests whether a number was obtained, not its value, so a size of 0 is
      // accepted.
      if (!(size = member.as_u64()))
        return std::nullopt;
    } else if (key == "mtime_ms") {
      if (seen_mtime)
        return std::nullopt;
      seen_mtime = true;
      if (!(mtime = member.as_i64()))
        return std::nullopt;
    } else if (key == "revision") {
      if (seen_revision)
        return std::nullopt;
      seen_revision = true;
      if (!(revision = decode_revision(member)))
        return std::nullopt;
    }
  }
  if (!size || !mtime)
    return std::nullopt;
  return FileSnapshot{*size, *mtime, revision.value_or(0)};
}

std::optional<FileSnapshots> decode_files(const MetadataJson& files) {
  if (files.kind != Kind::kObject)
    return std::nullopt;
  FileSnapshots snapshots;
  for (const auto& [path, record] : files.members) {
    auto snapshot = decode_record(record);
    if (!snapshot)
      return std::nullopt;
    snapshots.files[path] = *snapshot;  // a later duplicate counts
  }
  return snapshots;
}

void warn_failed_write(const fs::path& path, const std::string& reason) {
  log::warn(kTarget, "save_snapshots: failed to write " + path.string() + ": " + reason +
                         " - files may be re-downloaded on the next sync");
}

// The snapshots a save merges into, or nothing when an unusable file could
// not be moved out of the way.
std::optional<FileSnapshots> load_for_save(const fs::path& path) {
  // A missing file is a normal first save and starts empty. A file that exists but cannot be read
  // or decoded is moved aside before starting empty, so the coming write does not destroy it.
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
  // With the unusable file still in place, the save is given up instead of overwriting it.
  if (!aside) {
    warn_failed_write(path, aside.error().detail());
    return std::nullopt;
  }
  log::warn(kTarget, "snapshots " + path.string() + " could not be read (" + reason +
                         "); kept as " + aside->string());
  return FileSnapshots{};
}

}  // namespace

void SnapshotChangeSet::update(const std::string& path, FileSnapshot snapshot) {
  // Dropping the opposite entry keeps a path in only one of the two sets, so the last call for a
  // path decides.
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
  // The subtraction below is unsigned and would wrap to a huge value for times before 1970.
  if (file_time < kUnixEpochAsFileTime)
    return 0;
  // A millisecond is 10,000 steps and the division rounds down: 25,000 steps after the epoch give
  // 2.
  return static_cast<std::int64_t>((file_time - kUnixEpochAsFileTime) / 10'000);
}

std::string encode_snapshots(const FileSnapshots& snapshots) {
  std::string out = "{\"files\":{";
  bool first = true;
  for (const auto& [path, s] : snapshots.files) {
    if (!first)
      out += ',';
    first = false;
    append_json_string(out, path);
    out += ":{\"size\":" + std::to_string(s.size) + ",\"mtime_ms\":" + std::to_string(s.mtime_ms) +
           ",\"revision\":" + std::to_string(s.revision) + "}";
  }
  out += "}}";
  return out;
}

std::optional<FileSnapshots> decode_snapshots(std::string_view text) {
  auto document = parse_metadata_json(text);
  if (!document)
    return std::nullopt;
  // The document may also be an array whose single item is the map of files, the positional
  // counterpart of the object with a "files" member.
  if (document->kind == Kind::kArray) {
    if (document->items.size() != 1)
      return std::nullopt;
    return decode_files(document->items[0]);
  }
  if (document->kind != Kind::kObject)
    return std::nullopt;
  const MetadataJson* files = nullptr;
  for (const auto& [key, member] : document->members) {
    if (key != "files")
      continue;
    // A second "files" member rejects the document, whereas a repeated path inside the map is
    // allowed and the later one counts.
    if (files != nullptr)
      return std::nullopt;
    files = &member;
  }
  if (files == nullptr)
    return std::nullopt;
  return decode_files(*files);
}

FileSnapshots load_snapshots(const fs::path& root) {
  MetadataFileText file = read_metadata_file(snapshots_path(root));
  // Missing and unreadable files both give an empty result, without a log line.
  if (file.state != MetadataFileText::State::kRead)
    return {};
  return decode_snapshots(file.text).value_or(FileSnapshots{});
}

void record_snapshot(SnapshotChangeSet& changes, const fs::path& root, const std::string& path,
                     std::int32_t revision) {
  struct ::stat st;
  const fs::path local = root / path;
  // A file that cannot be examined adds nothing, and whatever the set already held for this path
  // stays.
  if (::stat(local.c_str(), &st) != 0)
    return;
  // Whole milliseconds since 1970, rounded down; times before 1970 are 0
  // (the record is defined on the Windows file-time scale, which stops there).
  const std::int64_t mtime_ms =
      st.st_mtim.tv_sec < 0
          ? 0
          : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  changes.update(path, FileSnapshot{static_cast<std::uint64_t>(st.st_size), mtime_ms, revision});
}

void save_snapshots(const fs::path& root, const SnapshotChangeSet& changes) {
  if (changes.empty())
    return;
  const fs::path path = snapshots_path(root);
  auto snapshots = load_for_save(path);
  if (!snapshots)
    return;
  for (const auto& [p, update] : changes.updates()) {
    FileSnapshot merged = update;
    // A revision of 0 or less means the caller has none to give, so the stored one is kept: an
    // update with 0 over a record with 7 takes the new size and time but stays at 7. Without a
    // stored record it becomes 0.
    if (merged.revision <= 0) {
      auto it = snapshots->files.find(p);
      merged.revision = it == snapshots->files.end() ? 0 : it->second.revision;
    }
    snapshots->files[p] = merged;
  }
  for (const std::string& p : changes.removals())
    snapshots->files.erase(p);

  // The process id in the name keeps two processes saving at once from writing to the same
  // temporary file.
  const std::string temp = "snapshots.json." + std::to_string(::getpid()) + ".qvtmp";
  auto written = common::replace_file_atomic(path, encode_snapshots(*snapshots), temp);
  if (!written)
    warn_failed_write(path, written.error().detail());
}

void remove_snapshots(const fs::path& root, std::span<const std::string> paths) {
  SnapshotChangeSet changes;
  for (const std::string& p : paths)
    changes.remove(p);
  // An empty list leaves the change set empty, and the save then returns without touching the
  // disk.
  save_snapshots(root, changes);
}

}  // namespace quarvane::cli
