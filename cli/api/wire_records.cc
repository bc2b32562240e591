#include "cli/api/wire_records.h"

#include "json/json.h"

namespace quarvane::cli {

json::JsonResult<LoginResponse> decode_login_response(std::string_view body) {
  return json::decode_json<LoginResponse>(body);
}
json::JsonResult<ServerInfo> decode_server_info(std::string_view body) {
  return json::decode_json<ServerInfo>(body);
}
json::JsonResult<ApiDataResponse<std::vector<RepoInfo>>> decode_repo_list(std::string_view body) {
  return json::decode_json<ApiDataResponse<std::vector<RepoInfo>>>(body);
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
  return json::decode_json<ApiDataResponse<CheckChunksResponse>>(body);
}
json::JsonResult<ApiDataResponse<ChunkUploadResponse>> decode_chunk_upload(std::string_view body) {
  return json::decode_json<ApiDataResponse<ChunkUploadResponse>>(body);
}

SessionUser session_user_from(const UserInfo& user) {
  return SessionUser{std::to_string(user.id), user.username, user.email, user.role};
}

}  // namespace quarvane::cli
