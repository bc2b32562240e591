// After a commit the editor plugin routed through the loopback endpoint and
// the server accepted, the committed files' snapshot baselines are brought
// up to the revisions the server gave them, so the desktop does not show
// them as modified. A file is recorded only while its size on disk is the
// size committed (the sum of its chunks in the request): a file already
// edited again since keeps showing as modified.
#ifndef QUARVANE_DESKTOP_LOCAL_API_COMMIT_REFRESH_H_
#define QUARVANE_DESKTOP_LOCAL_API_COMMIT_REFRESH_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {

// (path, revision_number) of each element of the reply's `data.revisions`
// whose `path` is a string and whose `revision_number` is an integer a
// snapshot record can hold; others are skipped.
std::vector<workspace::SnapshotEntry> commit_revision_entries(const json::JsonValue& revisions);

// Each uploaded file's committed size: the sum of its chunks' `size`. A
// body that is no commit request gives none.
std::map<std::string, std::uint64_t> committed_sizes(std::string_view request_body);

// The whole refresh: logs why it stops (the reply is not JSON, has no
// `data.revisions`), records what matches, logs how many.
void refresh_after_commit(const std::filesystem::path& root, std::string_view request_body,
                          std::string_view reply_body);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_COMMIT_REFRESH_H_
