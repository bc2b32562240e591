// "/local/snapshot-synced": the editor plugin reports files it synced
// itself, and their baselines are recorded at those revisions so the
// desktop does not show them as modified. A file the user has checked out is
// never marked in sync by this: it may hold an edit in progress.
#ifndef QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_SYNCED_H_
#define QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_SYNCED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/core/asio.h"
#include "desktop/local_api/exchange.h"
#include "desktop/local_api/local_api_state.h"
#include "json/record.h"

namespace quarvane::desktop {

struct SyncedRevision {
  std::string path;
  std::int32_t revision_number = 0;
};
QUARVANE_JSON_RECORD(SyncedRevision, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number));

struct SnapshotSyncedBody {
  std::string repo_id;
  std::vector<SyncedRevision> revisions;
};
QUARVANE_JSON_RECORD(SnapshotSyncedBody, QUARVANE_JSON_FIELD(repo_id),
                     QUARVANE_JSON_FIELD(revisions));

inline constexpr std::uint64_t kSnapshotSyncedBodyLimit = 4 * 1024 * 1024;

asio::awaitable<void> snapshot_synced(const LocalApiState& api, Exchange& exchange);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SNAPSHOT_SYNCED_H_
