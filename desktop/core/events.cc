/*
 * Turns typed progress records into named JSON messages for a sink. The typed emitters encode
 * their record through the shared template, and every path ends in one function that checks the
 * name and repairs the text before the sink gets either. No state is kept between calls, and a
 * failure travels back as the return value.
 */
#include "desktop/core/events.h"

#include "desktop/core/command_helpers.h"

namespace quarvane::desktop {

EmitResult emit_event_json(EventSink& sink, std::string_view event, std::string payload_json) {
  // A refused name returns here, so the sink is never called for it.
  if (!is_valid_event_name(event)) {
    return std::unexpected(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // Invalid UTF-8 in a file name must not lose the event: it is replaced.
  if (!is_valid_utf8(payload_json))
    payload_json = lossy_utf8(payload_json);
  return sink.emit(event, std::move(payload_json));
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    // Explicit ASCII ranges do not depend on the locale, and each byte of a multi-byte UTF-8
    // character fails them. "fs-changed" passes; "fs changed" stops at the space.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

EmitResult emit_download_build_progress(EventSink& sink, const DownloadBuildProgress& p) {
  return emit_event(sink, kDownloadBuildProgress, p);
}
EmitResult emit_publish_build_progress(EventSink& sink, const PublishBuildProgress& p) {
  return emit_event(sink, kPublishBuildProgress, p);
}
EmitResult emit_ue_build_output(EventSink& sink, const UeBuildOutput& p) {
  return emit_event(sink, kUeBuildOutput, p);
}
// Two events share this payload, so the caller passes the name.
EmitResult emit_phase_progress(EventSink& sink, std::string_view event, const PhaseProgress& p) {
  return emit_event(sink, event, p);
}
EmitResult emit_download_progress(EventSink& sink, const DownloadProgress& p) {
  return emit_event(sink, kDownloadProgress, p);
}
EmitResult emit_upload_progress(EventSink& sink, const UploadProgress& p) {
  return emit_event(sink, kUploadProgress, p);
}
EmitResult emit_obliterate_progress(EventSink& sink, const ObliterateProgress& p) {
  return emit_event(sink, kObliterateProgress, p);
}
EmitResult emit_binaries_upload_failed(EventSink& sink, const BinariesUploadFailed& p) {
  return emit_event(sink, kBinariesUploadFailed, p);
}
EmitResult emit_fs_changed(EventSink& sink) {
  // The payload is already JSON text, so it skips the encoder.
  return emit_event_json(sink, kFsChanged, "null");
}
EmitResult emit_commit_download_progress(EventSink& sink, const CommitDownloadProgress& p) {
  return emit_event(sink, kCommitDownloadProgress, p);
}

}  // namespace quarvane::desktop
