#include "desktop/core/events.h"

#include <cmath>
#include <exception>

namespace quarvane::desktop {

namespace {

IpcJson finite_or_null(double d) { return std::isfinite(d) ? IpcJson(d) : IpcJson(nullptr); }

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

IpcJson to_json(const BuildTransferProgress& p) {
  IpcJson out = IpcJson::object();
  out["phase"] = p.phase;
  out["current_file"] = p.current_file;
  out["current_file_index"] = p.current_file_index;
  out["total_files"] = p.total_files;
  out["bytes_processed"] = p.bytes_processed;
  out["total_bytes"] = p.total_bytes;
  return out;
}

IpcJson to_json(const UeBuildOutput& p) {
  IpcJson out = IpcJson::object();
  out["stream"] = p.stream;
  out["data"] = p.data;
  return out;
}

IpcJson to_json(const PhaseProgress& p) {
  IpcJson out = IpcJson::object();
  out["phase"] = p.phase;
  out["current"] = p.current;
  out["total"] = p.total;
  return out;
}

IpcJson to_json(const DownloadProgress& p) {
  IpcJson out = IpcJson::object();
  out["workspace_id"] = p.workspace_id;
  out["current_file"] = p.current_file;
  out["current_file_index"] = p.current_file_index;
  out["total_files"] = p.total_files;
  out["bytes_downloaded"] = p.bytes_downloaded;
  out["total_bytes"] = p.total_bytes;
  out["speed_bytes_per_sec"] = finite_or_null(p.speed_bytes_per_sec);
  out["eta_seconds"] = finite_or_null(p.eta_seconds);
  out["phase"] = p.phase;
  return out;
}

IpcJson to_json(const UploadSlot& p) {
  IpcJson out = IpcJson::object();
  out["file_name"] = p.file_name;
  out["chunk_hash"] = p.chunk_hash;
  out["total_bytes"] = p.total_bytes;
  out["active"] = p.active;
  return out;
}

IpcJson to_json(const UploadProgress& p) {
  IpcJson out = IpcJson::object();
  out["workspace_id"] = p.workspace_id;
  out["current_file"] = p.current_file;
  out["current_file_index"] = p.current_file_index;
  out["total_files"] = p.total_files;
  out["bytes_uploaded"] = p.bytes_uploaded;
  out["total_bytes"] = p.total_bytes;
  out["speed_bytes_per_sec"] = finite_or_null(p.speed_bytes_per_sec);
  out["eta_seconds"] = finite_or_null(p.eta_seconds);
  out["phase"] = p.phase;
  out["active_uploads"] = p.active_uploads;
  out["current_concurrency"] = p.current_concurrency;
  IpcJson slots = IpcJson::array();
  for (const auto& slot : p.slots) slots.push_back(to_json(slot));
  out["slots"] = std::move(slots);
  return out;
}

IpcJson to_json(const ObliterateProgress& p) {
  IpcJson out = IpcJson::object();
  out["batch"] = p.batch;
  out["total_batches"] = p.total_batches;
  out["files_processed"] = p.files_processed;
  out["total_files"] = p.total_files;
  out["files_deleted"] = p.files_deleted;
  out["revisions_deleted"] = p.revisions_deleted;
  out["chunks_deleted"] = p.chunks_deleted;
  return out;
}

IpcJson to_json(const CommitDownloadProgress& p) {
  IpcJson out = IpcJson::object();
  out["current"] = p.current;
  out["total"] = p.total;
  out["path"] = p.path;
  out["done"] = p.done;
  return out;
}

EmitResult emit_event(EventSink& sink, std::string_view event, const IpcJson& payload) {
  if (!is_valid_event_name(event)) {
    return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  std::string text;
  try {
    // Invalid UTF-8 in a file name must not lose the event: it is replaced.
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return sink.emit(event, std::move(text));
}

EmitResult emit_download_build_progress(EventSink& sink, const DownloadBuildProgress& p) {
  return emit_event(sink, kDownloadBuildProgress, to_json(p));
}
EmitResult emit_publish_build_progress(EventSink& sink, const PublishBuildProgress& p) {
  return emit_event(sink, kPublishBuildProgress, to_json(p));
}
EmitResult emit_ue_build_output(EventSink& sink, const UeBuildOutput& p) {
  return emit_event(sink, kUeBuildOutput, to_json(p));
}
EmitResult emit_phase_progress(EventSink& sink, std::string_view event, const PhaseProgress& p) {
  return emit_event(sink, event, to_json(p));
}
EmitResult emit_download_progress(EventSink& sink, const DownloadProgress& p) {
  return emit_event(sink, kDownloadProgress, to_json(p));
}
EmitResult emit_upload_progress(EventSink& sink, const UploadProgress& p) {
  return emit_event(sink, kUploadProgress, to_json(p));
}
EmitResult emit_obliterate_progress(EventSink& sink, const ObliterateProgress& p) {
  return emit_event(sink, kObliterateProgress, to_json(p));
}
EmitResult emit_binaries_upload_failed(EventSink& sink, const IpcJson& payload) {
  return emit_event(sink, kBinariesUploadFailed, payload);
}
EmitResult emit_fs_changed(EventSink& sink) { return emit_event(sink, kFsChanged, IpcJson(nullptr)); }
EmitResult emit_commit_download_progress(EventSink& sink, const CommitDownloadProgress& p) {
  return emit_event(sink, kCommitDownloadProgress, to_json(p));
}

}  // namespace quarvane::desktop
