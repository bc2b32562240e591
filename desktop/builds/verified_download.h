// The one way published files are fetched: the body is streamed into a
// temporary file beside its destination while it is counted and hashed; the
// transfer ends when the server stops sending for the stall limit or sends
// more than the manifest announced; the temporary is forced to disk and
// renamed into place only when its SHA-256 matches. A failed or interrupted
// download leaves the destination as it was and no temporary behind.
//
// Two forms: a packaged build's file (by path, cancellable, with progress)
// and an editor binary (by hash, into the install's staging folder).
#ifndef QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_
#define QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "desktop/api/api_client.h"
#include "desktop/builds/builds_services.h"
#include "desktop/core/app_state.h"
#include "desktop/core/events.h"
#include "records/build_records.h"

namespace quarvane::desktop {

// Where a build download stands when a file starts.
struct BuildDownloadProgress {
  std::uint64_t bytes_before = 0;
  std::uint64_t index = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
};

// GET {base}/api/builds/{repo}/{build}/file?path={percent-encoded path}.
// The caller has made `dest`'s folder. Answers the bytes received; emits
// "download-build-progress" at most once per 8 MiB. Blocking.
CommandResult<std::uint64_t> download_build_file(
    const ApiClient& api, std::int64_t repo_id, std::int64_t build_id,
    const records::ManifestFile& entry, const std::filesystem::path& dest, const CancelFlag& cancel,
    const BuildDownloadProgress& progress, EventSink& events, const BuildsServices& services);

// GET {base}/api/binaries/{repo}/file?hash={hash}; makes `dest`'s folder;
// the hash is compared without regard to letter case. Blocking.
CommandResult<void> download_binaries_file(const ApiClient& api, std::int64_t repo_id,
                                           const records::ManifestFile& entry,
                                           const std::filesystem::path& dest,
                                           const BuildsServices& services);

// "Not Found" for 404; "" for a status without a standard phrase.
std::string_view http_reason_phrase(int status);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_VERIFIED_DOWNLOAD_H_
