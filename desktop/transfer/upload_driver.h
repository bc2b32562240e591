// The chunk upload pipeline of a check-in: gets the contents of the upload
// session's files onto the server as chunks, in three phases:
//
//   chunking   every file without chunk lists is cut into content-defined
//              chunks, as many files at once as there are processors;
//   checking   all chunk ids go to the server in sequential batches of at
//              most 1,000; the ones it stores count as uploaded;
//   uploading  every other chunk is read back, checked against its id,
//              compressed (Zstandard) and sent in its own request, as many at
//              once as the adaptive controller allows.
//
// The driver records its results in the session in memory (chunk lists, the
// stamp of each chunked file, uploaded ids); the caller saves the session
// whatever the outcome, so the next check-in resumes. The first failure ends
// the run with its text; nothing is retried. Progress goes out as
// "upload-progress".
#ifndef QUARVANE_DESKTOP_TRANSFER_UPLOAD_DRIVER_H_
#define QUARVANE_DESKTOP_TRANSFER_UPLOAD_DRIVER_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/events.h"
#include "desktop/core/runtime.h"
#include "desktop/transfer/upload_session.h"

namespace quarvane::desktop {

struct UploadOptions {
  std::uint64_t parallel_uploads = 8;
  std::uint32_t compression_level = 3;
};

// Where progress goes: the event sink of the application and the workspace
// being checked in.
struct UploadProgressContext {
  std::shared_ptr<EventSink> events;
  std::string workspace_id;
};

enum class UploadPhase { kChunking = 0, kChecking = 1, kUploading = 2, kCommitting = 3 };

struct UploadSlotEntry {
  std::string file_name;
  std::string chunk_hash;
  std::uint64_t bytes_sent = 0;  // not reported
  std::uint64_t total_bytes = 0;
  bool active = true;
};

// The uploader's progress values handed to build_upload_progress.
struct UploadProgressSnapshot {
  std::string current_file;
  std::vector<UploadSlotEntry> slots;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  double speed = 0;
  double eta_seconds = 0;
  std::uint64_t active_uploads = 0;
  std::uint64_t concurrency = 0;
  UploadPhase phase = UploadPhase::kChunking;
};

// Builds the "upload-progress" payload and sends it; a failure to send is
// dropped.
void build_upload_progress(const UploadProgressContext& context, UploadProgressSnapshot snapshot);

// What a run saw, for diagnostics and the benchmarks.
struct UploadRunStats {
  std::vector<std::uint32_t> slot_trajectory;  // each distinct slot count, in order
  std::uint32_t peak_in_flight = 0;            // most chunk uploads holding a slot at once
  std::uint32_t upload_threads = 0;            // threads the chunk requests ran on
  std::uint64_t chunks_uploaded = 0;
  std::uint64_t chunk_queries = 0;
};

// Runs the three phases over `session` (see the file comment). Returns
// nothing on success or the first failure's text ("Upload cancelled" when the
// cancel flag stopped it). Chunking runs on the runtime's blocking pool;
// chunk requests on threads of the run's own, one per slot in use, so a
// wide upload never starves other commands' blocking work. The run returns
// only after every request it started has ended; chunks stored by requests
// that finish after a failure are still recorded.
asio::awaitable<std::expected<void, std::string>> upload_driver(
    Runtime& runtime, UploadOptions options, ApiClient api, std::string repo_id,
    std::filesystem::path local_path, UploadSession& session, CancelFlag cancel,
    UploadProgressContext progress, UploadRunStats* stats = nullptr);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_UPLOAD_DRIVER_H_
