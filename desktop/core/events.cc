#include "desktop/core/events.h"

#include <exception>

#include "desktop/core/command_helpers.h"
#include "json/json.h"

namespace quarvane::desktop {

namespace {

EmitResult emit_text(EventSink& sink, std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event)) {
    return std::unexpected(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // Invalid UTF-8 in a file name must not lose the event: it is replaced.
  if (!is_valid_utf8(payload_json))
    payload_json = lossy_utf8(payload_json);
  return sink.emit(event, std::move(payload_json));
}

template <class Payload>
EmitResult emit_record(EventSink& sink, std::string_view event, const Payload& p) {
  return emit_text(sink, event, json::encode_json(p));
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

EmitResult emit_event(EventSink& sink, std::string_view event, const IpcJson& payload) {
  std::string text;
  try {
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return emit_text(sink, event, std::move(text));
}

EmitResult emit_download_build_progress(EventSink& sink, const DownloadBuildProgress& p) {
  return emit_record(sink, kDownloadBuildProgress, p);
}
EmitResult emit_publish_build_progress(EventSink& sink, const PublishBuildProgress& p) {
  return emit_record(sink, kPublishBuildProgress, p);
}
EmitResult emit_ue_build_output(EventSink& sink, const UeBuildOutput& p) {
  return emit_record(sink, kUeBuildOutput, p);
}
EmitResult emit_phase_progress(EventSink& sink, std::string_view event, const PhaseProgress& p) {
  return emit_record(sink, event, p);
}
EmitResult emit_download_progress(EventSink& sink, const DownloadProgress& p) {
  return emit_record(sink, kDownloadProgress, p);
}
EmitResult emit_upload_progress(EventSink& sink, const UploadProgress& p) {
  return emit_record(sink, kUploadProgress, p);
}
EmitResult emit_obliterate_progress(EventSink& sink, const ObliterateProgress& p) {
  return emit_record(sink, kObliterateProgress, p);
}
EmitResult emit_binaries_upload_failed(EventSink& sink, const IpcJson& payload) {
  return emit_event(sink, kBinariesUploadFailed, payload);
}
EmitResult emit_fs_changed(EventSink& sink) {
  return emit_event(sink, kFsChanged, IpcJson(nullptr));
}
EmitResult emit_commit_download_progress(EventSink& sink, const CommitDownloadProgress& p) {
  return emit_record(sink, kCommitDownloadProgress, p);
}

}  // namespace quarvane::desktop
