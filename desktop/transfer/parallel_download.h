// parallel_download: brings a list of files from the server into a
// workspace folder, at most 16 at a time, started in list order. Each body is
// streamed (and, when the server marks it "X-Content-Encoding: zstd",
// decompressed within the 4 GiB bound) into a temporary file beside the
// target, forced to disk and renamed over the target, so a failed or cut-off
// download never leaves a damaged file and the earlier content stays; such a
// temporary left by a crash is removed when the next run first downloads
// into its folder (see common/file_names.h). A failed file becomes one line
// of the summary's errors and the run goes on; only cancellation fails the
// whole run. Progress goes out as "download-progress".
#ifndef QUARVANE_DESKTOP_TRANSFER_PARALLEL_DOWNLOAD_H_
#define QUARVANE_DESKTOP_TRANSFER_PARALLEL_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/events.h"
#include "desktop/core/runtime.h"
#include "storage/zstd_stream.h"

namespace quarvane::desktop {

inline constexpr std::size_t kDownloadConcurrency = 16;
// A download that moves less than one byte per second for this long fails.
inline constexpr std::chrono::seconds kDownloadStallTimeout{60};

struct DownloadItem {
  std::string path;                      // repository-relative, "/" separators
  std::optional<std::int32_t> revision;  // absent: the server's current content
  std::uint64_t size = 0;                // carried for the caller; not used here
};

struct DownloadSummary {
  std::vector<std::string> errors;  // one line per failed file, in failure order
  std::set<std::string> downloaded_paths;
  std::uint64_t downloaded = 0;
  std::uint64_t network_bytes = 0;  // as received (compressed or not)
  std::uint64_t written_bytes = 0;  // after decompression
};

// How wide a run may go (never above kDownloadConcurrency).
struct DownloadOptions {
  std::size_t concurrency = kDownloadConcurrency;
};

// The summary, also when files failed; OperationCancelled "Download
// cancelled" when the flag is set once every started file has ended (files
// already written stay written). Blocking work runs on threads of the run's
// own, one per file in flight.
asio::awaitable<CommandResult<DownloadSummary>> parallel_download(
    std::vector<DownloadItem> items, ApiClient client, std::string repo_id,
    std::string workspace_root, std::shared_ptr<EventSink> events, std::string workspace_id,
    CancelFlag cancel, std::uint64_t total_bytes_hint, bool set_readonly,
    DownloadOptions options = {});

// One file's content streamed to `target` through a temporary file beside it
// ("{name}.{pid}.{n}.qvdl"): GET /api/files/{repo}/content?path=…[&revision=…]
// asking for Zstandard. Returns (bytes received, bytes written) or the error,
// mapped as the API client maps it (with a revision) or as a ServerError of
// the server's text (without one). On any failure the target is untouched and
// the temporary file removed; a failure to replace the target is a FileError
// "write failed: {}". With `readonly` the temporary file is made read-only
// before it replaces the target, so the target never shows the new content
// writable: a writable file without a snapshot is a local edit, and a crash
// between the rename and a later attribute change would leave one.
struct FetchedBytes {
  std::uint64_t received = 0;
  std::uint64_t written = 0;
};
// `decoder`, when given, decodes a Zstandard body (reset here first), so a
// caller fetching many files keeps one per worker; without it the call
// makes its own.
CommandResult<FetchedBytes> fetch_content_to_file(const ApiClient& client, std::string_view repo_id,
                                                  std::string_view path,
                                                  std::optional<std::int32_t> revision,
                                                  const std::filesystem::path& target,
                                                  bool readonly = false,
                                                  storage::ZstdStream* decoder = nullptr);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_PARALLEL_DOWNLOAD_H_
