// Events to the web interface: named messages with a JSON payload that go to
// every window and every native listener. Long operations report progress
// with them; background work reports what happened.
//
// Commands emit through the emitters below, which fix each event's name and
// payload form, and hand the compact JSON text to an EventSink: the one
// interface the window layer implements (and the headless host, and tests).
//
// Events are fire-and-forget: every emitter returns the sink's failure as a
// value, and callers drop it without logging (`(void)emit_...(...)`), so a
// lost event never changes the course or result of the operation.
#ifndef QUARVANE_DESKTOP_CORE_EVENTS_H_
#define QUARVANE_DESKTOP_CORE_EVENTS_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quarvane::desktop {

using EmitResult = std::expected<void, std::string>;

// Delivers events. Implementations must accept calls from any thread at any
// time, including the file watcher's own thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands one event to all listeners. `payload_json` is compact JSON text
  // ("null" for an event without payload).
  virtual EmitResult emit(std::string_view event, std::string payload_json) = 0;
};

// A sink that drops everything, for callers without a window.
class NullEventSink final : public EventSink {
 public:
  EmitResult emit(std::string_view, std::string) override { return {}; }
};

// The shell's rule for event names: non-empty, only ASCII letters, digits
// and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

inline constexpr std::string_view kFsChanged = "fs-changed";
inline constexpr std::string_view kUploadProgress = "upload-progress";
inline constexpr std::string_view kDownloadProgress = "download-progress";
inline constexpr std::string_view kCommitDownloadProgress = "commit-download-progress";
inline constexpr std::string_view kPublishBuildProgress = "publish-build-progress";
inline constexpr std::string_view kDownloadBuildProgress = "download-build-progress";
inline constexpr std::string_view kBinariesUploadProgress = "binaries-upload-progress";
inline constexpr std::string_view kBinariesInstallProgress = "binaries-install-progress";
inline constexpr std::string_view kBinariesUploadFailed = "binaries-upload-failed";
inline constexpr std::string_view kUeBuildOutput = "ue-build-output";
inline constexpr std::string_view kObliterateProgress = "obliterate-progress";

// "download-build-progress"; phase "starting", "downloading", "done".
// "publish-build-progress" has the same fields; phase "scanning", "hashing",
// "uploading", "publishing".
struct BuildTransferProgress {
  std::string phase;
  std::string current_file;
  std::uint64_t current_file_index = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_processed = 0;
  std::uint64_t total_bytes = 0;
};
QUARVANE_JSON_RECORD(BuildTransferProgress, QUARVANE_JSON_FIELD(phase),
                     QUARVANE_JSON_FIELD(current_file), QUARVANE_JSON_FIELD(current_file_index),
                     QUARVANE_JSON_FIELD(total_files), QUARVANE_JSON_FIELD(bytes_processed),
                     QUARVANE_JSON_FIELD(total_bytes));
using DownloadBuildProgress = BuildTransferProgress;
using PublishBuildProgress = BuildTransferProgress;

// "ue-build-output": one line of an engine tool ("stdout"/"stderr"), or its
// end ("exit"/"cancelled" with the exit code in decimal as `data`).
struct UeBuildOutput {
  std::string stream;
  std::string data;
};
QUARVANE_JSON_RECORD(UeBuildOutput, QUARVANE_JSON_FIELD(stream), QUARVANE_JSON_FIELD(data));

// "binaries-upload-progress" / "binaries-install-progress".
struct PhaseProgress {
  std::string phase;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
QUARVANE_JSON_RECORD(PhaseProgress, QUARVANE_JSON_FIELD(phase), QUARVANE_JSON_FIELD(current),
                     QUARVANE_JSON_FIELD(total));

struct DownloadProgress {
  std::string workspace_id;
  std::string current_file;
  std::uint64_t current_file_index = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  double speed_bytes_per_sec = 0;  // null in the payload when not finite
  double eta_seconds = 0;
  std::string phase;
};
QUARVANE_JSON_RECORD(DownloadProgress, QUARVANE_JSON_FIELD(workspace_id),
                     QUARVANE_JSON_FIELD(current_file), QUARVANE_JSON_FIELD(current_file_index),
                     QUARVANE_JSON_FIELD(total_files), QUARVANE_JSON_FIELD(bytes_downloaded),
                     QUARVANE_JSON_FIELD(total_bytes), QUARVANE_JSON_FIELD(speed_bytes_per_sec),
                     QUARVANE_JSON_FIELD(eta_seconds), QUARVANE_JSON_FIELD(phase));

struct UploadSlot {
  std::string file_name;
  std::string chunk_hash;
  std::uint64_t total_bytes = 0;
  bool active = false;
};
QUARVANE_JSON_RECORD(UploadSlot, QUARVANE_JSON_FIELD(file_name), QUARVANE_JSON_FIELD(chunk_hash),
                     QUARVANE_JSON_FIELD(total_bytes), QUARVANE_JSON_FIELD(active));

struct UploadProgress {
  std::string workspace_id;
  std::string current_file;
  std::uint64_t current_file_index = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_uploaded = 0;
  std::uint64_t total_bytes = 0;
  double speed_bytes_per_sec = 0;
  double eta_seconds = 0;
  std::string phase;
  std::uint64_t active_uploads = 0;
  std::uint64_t current_concurrency = 0;
  std::vector<UploadSlot> slots;
};
QUARVANE_JSON_RECORD(UploadProgress, QUARVANE_JSON_FIELD(workspace_id),
                     QUARVANE_JSON_FIELD(current_file), QUARVANE_JSON_FIELD(current_file_index),
                     QUARVANE_JSON_FIELD(total_files), QUARVANE_JSON_FIELD(bytes_uploaded),
                     QUARVANE_JSON_FIELD(total_bytes), QUARVANE_JSON_FIELD(speed_bytes_per_sec),
                     QUARVANE_JSON_FIELD(eta_seconds), QUARVANE_JSON_FIELD(phase),
                     QUARVANE_JSON_FIELD(active_uploads), QUARVANE_JSON_FIELD(current_concurrency),
                     QUARVANE_JSON_FIELD(slots));

struct ObliterateProgress {
  std::uint64_t batch = 0;
  std::uint64_t total_batches = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t revisions_deleted = 0;
  std::uint64_t chunks_deleted = 0;
};
QUARVANE_JSON_RECORD(ObliterateProgress, QUARVANE_JSON_FIELD(batch),
                     QUARVANE_JSON_FIELD(total_batches), QUARVANE_JSON_FIELD(files_processed),
                     QUARVANE_JSON_FIELD(total_files), QUARVANE_JSON_FIELD(files_deleted),
                     QUARVANE_JSON_FIELD(revisions_deleted), QUARVANE_JSON_FIELD(chunks_deleted));

struct CommitDownloadProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string path;
  bool done = true;
};
QUARVANE_JSON_RECORD(CommitDownloadProgress, QUARVANE_JSON_FIELD(current),
                     QUARVANE_JSON_FIELD(total), QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(done));

// "binaries-upload-failed": the display text of the CommandError that
// ended the upload.
struct BinariesUploadFailed {
  std::string message;
};
QUARVANE_JSON_RECORD(BinariesUploadFailed, QUARVANE_JSON_FIELD(message));

// Checks the name and hands it with the payload (compact JSON text, "null"
// for none) to the sink. Invalid UTF-8 (a file name from disk) is replaced
// rather than losing the event.
EmitResult emit_event_json(EventSink& sink, std::string_view event, std::string payload_json);

// The same with the payload written by its JsonCodec: records list their
// fields in declaration order, every field present; a speed or ETA that is
// not finite is written as null.
template <class Payload>
EmitResult emit_event(EventSink& sink, std::string_view event, const Payload& payload) {
  return emit_event_json(sink, event, json::encode_json(payload));
}

EmitResult emit_download_build_progress(EventSink& sink, const DownloadBuildProgress& p);
EmitResult emit_publish_build_progress(EventSink& sink, const PublishBuildProgress& p);
EmitResult emit_ue_build_output(EventSink& sink, const UeBuildOutput& p);
// `event` is "binaries-upload-progress" or "binaries-install-progress".
EmitResult emit_phase_progress(EventSink& sink, std::string_view event, const PhaseProgress& p);
EmitResult emit_download_progress(EventSink& sink, const DownloadProgress& p);
EmitResult emit_upload_progress(EventSink& sink, const UploadProgress& p);
EmitResult emit_obliterate_progress(EventSink& sink, const ObliterateProgress& p);
EmitResult emit_binaries_upload_failed(EventSink& sink, const BinariesUploadFailed& p);
// Payload null.
EmitResult emit_fs_changed(EventSink& sink);
EmitResult emit_commit_download_progress(EventSink& sink, const CommitDownloadProgress& p);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_EVENTS_H_
