// Records that tie workspace files to server revisions: the files of a
// commit's server snapshot and the body the editor plugin posts to the
// loopback endpoint when it has synced files.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_
#define QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"

namespace quarvane::records {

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
QUARVANE_JSON_RECORD(SnapshotFileEntry, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size));

QUARVANE_JSON_RECORD(SyncedRevision, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number));

QUARVANE_JSON_RECORD(SnapshotSyncedBody, QUARVANE_JSON_FIELD(repo_id),
                     QUARVANE_JSON_FIELD(revisions));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_SNAPSHOT_RECORDS_H_
