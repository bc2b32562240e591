// The server records the command-line client reads (declared once, in
// records/, for both programs), its own record of the signed-in user, and
// the decoders of whole reply bodies. Replies are decoded strictly for the
// keys a record declares (a required key absent or null, a known key twice, a
// wrong kind, or an integer beyond its width fails the whole reply) and
// leniently for the rest (unknown keys are passed over). A record may also
// arrive as an array, read positionally in declaration order.
#ifndef QUARVANE_CLI_API_WIRE_RECORDS_H_
#define QUARVANE_CLI_API_WIRE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/api_envelope.h"
#include "json/json_error.h"
#include "json/record.h"
#include "records/auth_records.h"
#include "records/file_records.h"
#include "records/identity_records.h"
#include "records/upload_records.h"

namespace quarvane::cli {

// The envelope of most replies. `success` must be a boolean but is never
// tested; a none `data` means nothing (each reader says what that becomes).
using json::ApiDataResponse;

using records::CheckChunksRequest;
using records::CheckChunksResponse;
using records::ChunkUploadResponse;
using records::CommitChunkRef;
using records::CommitFileEntry;
using records::CommitRequest;
using records::HistoryEntry;
using records::HistoryFileEntry;
using records::kCommitDelete;
using records::kCommitUpload;
using records::LoginResponse;
using records::RepositoryInfo;
using records::ServerFileInfo;
using records::ServerFileStatus;
using records::ServerInfo;
using records::ServerLockInfo;
using records::UserInfo;

// The command line's own record of the signed-in user (id as text).
struct SessionUser {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  std::string role;
  bool operator==(const SessionUser&) const = default;
};
QUARVANE_JSON_RECORD(SessionUser, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role));

// Decoders of whole reply bodies: exactly one JSON value, then only white
// space. Errors carry the JSON reader's text, naming the offending key.
json::JsonResult<LoginResponse> decode_login_response(std::string_view body);
json::JsonResult<ServerInfo> decode_server_info(std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<RepositoryInfo>>> decode_repo_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerFileInfo>>> decode_file_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerFileStatus>>> decode_file_status_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerLockInfo>>> decode_lock_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<HistoryEntry>>> decode_history(std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<std::string>>> decode_path_list(std::string_view body);
json::JsonResult<ApiDataResponse<std::int64_t>> decode_count(std::string_view body);
// Also refuses a reply whose data does not list the `missing` hashes.
json::JsonResult<ApiDataResponse<CheckChunksResponse>> decode_check_chunks(std::string_view body);
json::JsonResult<ApiDataResponse<ChunkUploadResponse>> decode_chunk_upload(std::string_view body);

// A UserInfo as the command line keeps it: the id as its decimal text.
SessionUser session_user_from(const UserInfo& user);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_WIRE_RECORDS_H_
