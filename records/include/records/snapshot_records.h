// Records that tie workspace files to server revisions: the entries of the
// workspace's snapshots.json (shared with the command-line client), the files
// of a commit's server snapshot, and the body the editor plugin posts to the
// loopback endpoint when it has synced files.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_
#define QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/record.h"

namespace quarvane::records {

// What one workspace file looked like when it was last downloaded or checked
// in. `revision` defaults to 0 when absent (also when left off the end of the
// array form); null is rejected.
struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::int32_t revision = 0;

  bool operator==(const FileSnapshot&) const = default;
};

// The whole snapshots.json: path -> snapshot. `files` must be a JSON object;
// a path that occurs twice in it keeps the later value (the file may have been
// hand-edited or merged, and the later entry is the newer one).
struct FileSnapshots {
  std::map<std::string, FileSnapshot> files;

  bool operator==(const FileSnapshots&) const = default;
};

// One file of the server's snapshot of a commit.
struct SnapshotFileEntry {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;

  bool operator==(const SnapshotFileEntry&) const = default;
};

// One file the editor plugin reports as synced to a revision.
struct SyncedRevision {
  std::string path;
  std::int32_t revision_number = 0;

  bool operator==(const SyncedRevision&) const = default;
};

// The body of the loopback endpoint's /local/snapshot-synced request.
struct SnapshotSyncedBody {
  std::string repo_id;
  std::vector<SyncedRevision> revisions;

  bool operator==(const SnapshotSyncedBody&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(FileSnapshot, QUARVANE_JSON_FIELD(size), QUARVANE_JSON_FIELD(mtime_ms),
                     QUARVANE_JSON_DEFAULTED(revision));

QUARVANE_JSON_RECORD(FileSnapshots, QUARVANE_JSON_FIELD(files));

QUARVANE_JSON_RECORD(SnapshotFileEntry, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size));

QUARVANE_JSON_RECORD(SyncedRevision, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number));

QUARVANE_JSON_RECORD(SnapshotSyncedBody, QUARVANE_JSON_FIELD(repo_id),
                     QUARVANE_JSON_FIELD(revisions));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_
