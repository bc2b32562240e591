/*
 * Turns whole reply bodies into typed records by naming the expected type and leaving the parsing
 * and its errors to the shared JSON reader. Most replies are read inside an envelope whose data
 * may be none even when decoding succeeds, so callers must test it before use. The chunk query
 * adds a check of its own after decoding and reports it in the reader's error form.
 */
#include "cli/api/wire_records.h"

#include <algorithm>
#include <utility>

#include "json/json.h"

namespace quarvane::cli {
namespace {

// A shape error found after the whole body was read, placed at its end.
json::JsonError error_at_end(std::string_view body, std::string message) {
  json::JsonError error{json::JsonErrorKind::kData, std::move(message), 1, body.size()};
  if (auto last = body.rfind('\n'); last != std::string_view::npos) {
    error.line += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
    error.column = body.size() - last - 1;
  }
  return error;
}

}  // namespace

// Read without the envelope: the token and user stand at the top level of the reply.
json::JsonResult<LoginResponse> decode_login_response(std::string_view body) {
  return json::decode_json<LoginResponse>(body);
}
json::JsonResult<ServerInfo> decode_server_info(std::string_view body) {
  return json::decode_json<ServerInfo>(body);
}
json::JsonResult<ApiDataResponse<std::vector<RepositoryInfo>>> decode_repo_list(
    std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<RepositoryInfo>>>(body);
}
json::JsonResult<ApiDataResponse<std::vector<ServerFileInfo>>> decode_file_list(
    std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<ServerFileInfo>>>(body);
}
json::JsonResult<ApiDataResponse<std::vector<ServerFileStatus>>> decode_file_status_list(
    std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<ServerFileStatus>>>(body);
}
json::JsonResult<ApiDataResponse<std::vector<ServerLockInfo>>> decode_lock_list(
    std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<ServerLockInfo>>>(body);
}
json::JsonResult<ApiDataResponse<std::vector<HistoryEntry>>> decode_history(std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<HistoryEntry>>>(body);
}
json::JsonResult<ApiDataResponse<std::vector<std::string>>> decode_path_list(
    std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<std::string>>>(body);
}
json::JsonResult<ApiDataResponse<std::int64_t>> decode_count(std::string_view body) {
  return json::decode_json<ApiDataResponse<std::int64_t>>(body);
}
json::JsonResult<ApiDataResponse<CheckChunksResponse>> decode_check_chunks(std::string_view body) {
  // A failed decode keeps the reader's own error, and a reply without data passes through as a
  // success. An absent `missing` and a null one both arrive here as none and are refused alike; an
  // empty list is accepted.
  auto reply = json::decode_json<ApiDataResponse<CheckChunksResponse>>(body);
  // The command line holds the server to its whole answer, though it uploads
  // by `existing` alone; the desktop takes a reply without `missing`.
  if (reply && reply->data && !reply->data->missing)
    return std::unexpected(error_at_end(body, "missing field `missing`"));
  return reply;
}
json::JsonResult<ApiDataResponse<ChunkUploadResponse>> decode_chunk_upload(std::string_view body) {
  return json::decode_json<ApiDataResponse<ChunkUploadResponse>>(body);
}

SessionUser session_user_from(const UserInfo& user) {
  return SessionUser{std::to_string(user.id), user.username, user.email, user.role};
}

}  // namespace quarvane::cli
