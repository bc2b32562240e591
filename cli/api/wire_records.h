// The JSON shapes the command-line client reads from the server, as records.
// Replies are decoded strictly for the keys a record declares (a required key
// absent or null, a known key twice, a wrong kind, or an integer beyond its
// width fails the whole reply) and leniently for the rest (unknown keys are
// passed over). A record may also arrive as an array, read positionally in
// declaration order. Records are plain values.
#ifndef QUARVANE_CLI_API_WIRE_RECORDS_H_
#define QUARVANE_CLI_API_WIRE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/api_envelope.h"
#include "json/json_error.h"
#include "json/record.h"

namespace quarvane::cli {

// The envelope of most replies. `success` must be a boolean but is never
// tested; a none `data` means nothing (each reader says what that becomes).
using json::ApiDataResponse;

struct UserInfo {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> email;
  std::string role;
  bool operator==(const UserInfo&) const = default;
};
QUARVANE_JSON_RECORD(UserInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role));

// The sign-in reply, read from the top level of the body (no envelope).
struct LoginResponse {
  std::string token;
  UserInfo user;
};
QUARVANE_JSON_RECORD(LoginResponse, QUARVANE_JSON_FIELD(token), QUARVANE_JSON_FIELD(user));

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

// The reply of /api/server-info, read from the top level of the body.
struct ServerInfo {
  std::string version;
  std::string tls_mode;
  std::optional<std::string> tls_fingerprint;
};
QUARVANE_JSON_RECORD(ServerInfo, QUARVANE_JSON_FIELD(version), QUARVANE_JSON_FIELD(tls_mode),
                     QUARVANE_JSON_FIELD(tls_fingerprint));

struct RepoInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  bool operator==(const RepoInfo&) const = default;
};
QUARVANE_JSON_RECORD(RepoInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description));

struct ServerFileInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string path;
  std::optional<std::int32_t> current_revision;
  std::int64_t file_size = 0;
  std::optional<std::string> content_hash;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;
  bool operator==(const ServerFileInfo&) const = default;
};
QUARVANE_JSON_RECORD(ServerFileInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(current_revision),
                     QUARVANE_JSON_FIELD(file_size), QUARVANE_JSON_FIELD(content_hash),
                     QUARVANE_JSON_FIELD(is_deleted), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

struct ServerFileStatus {
  std::string path;
  std::string state;
  std::optional<std::int32_t> current_revision;
  std::optional<std::string> server_hash;
  std::optional<std::string> locked_by;
  std::optional<std::string> lock_expires_at;
  bool operator==(const ServerFileStatus&) const = default;
};
QUARVANE_JSON_RECORD(ServerFileStatus, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(state),
                     QUARVANE_JSON_FIELD(current_revision), QUARVANE_JSON_FIELD(server_hash),
                     QUARVANE_JSON_FIELD(locked_by), QUARVANE_JSON_FIELD(lock_expires_at));

struct ServerLockInfo {
  std::string id;
  std::int64_t file_id = 0;
  std::string file_path;
  std::int64_t user_id = 0;
  std::string username;
  std::string acquired_at;
  std::string expires_at;
  bool operator==(const ServerLockInfo&) const = default;
};
QUARVANE_JSON_RECORD(ServerLockInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(file_id),
                     QUARVANE_JSON_FIELD(file_path), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(acquired_at),
                     QUARVANE_JSON_FIELD(expires_at));

struct HistoryFileEntry {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;
  bool is_delete = false;  // absent gives false; null still fails
  bool operator==(const HistoryFileEntry&) const = default;
};
QUARVANE_JSON_RECORD(HistoryFileEntry, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_DEFAULTED(is_delete));

struct HistoryEntry {
  std::string commit_hash;
  std::string message;
  std::string author;
  std::string created_at;
  std::vector<HistoryFileEntry> files;
  bool operator==(const HistoryEntry&) const = default;
};
QUARVANE_JSON_RECORD(HistoryEntry, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(message),
                     QUARVANE_JSON_FIELD(author), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(files));

struct CheckChunksResponse {
  std::vector<std::string> existing;
  std::vector<std::string> missing;
};
QUARVANE_JSON_RECORD(CheckChunksResponse, QUARVANE_JSON_FIELD(existing),
                     QUARVANE_JSON_FIELD(missing));

struct ChunkUploadResponse {
  bool stored = false;
};
QUARVANE_JSON_RECORD(ChunkUploadResponse, QUARVANE_JSON_FIELD(stored));

// The bodies the command line sends for a check-in. Fields are declared in
// the order they go on the wire.
struct CheckChunksRequest {
  std::vector<std::string> hashes;
};
QUARVANE_JSON_RECORD(CheckChunksRequest, QUARVANE_JSON_FIELD(hashes));

// One chunk of a committed file: the SHA-256 of its plain bytes, where it
// sits, its plain length and the length of the frame uploaded for it.
struct CommitChunkRef {
  std::uint64_t compressed_size = 0;
  std::string hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const CommitChunkRef&) const = default;
};
QUARVANE_JSON_RECORD(CommitChunkRef, QUARVANE_JSON_FIELD(compressed_size),
                     QUARVANE_JSON_FIELD(hash), QUARVANE_JSON_FIELD(offset),
                     QUARVANE_JSON_FIELD(size));

inline constexpr std::string_view kCommitUpload = "upload";
inline constexpr std::string_view kCommitDelete = "delete";

// `action` is kCommitUpload (chunks in file order, duplicates kept) or
// kCommitDelete (no chunks).
struct CommitFileEntry {
  std::string action;
  std::vector<CommitChunkRef> chunks;
  std::string path;
  bool operator==(const CommitFileEntry&) const = default;
};
QUARVANE_JSON_RECORD(CommitFileEntry, QUARVANE_JSON_FIELD(action), QUARVANE_JSON_FIELD(chunks),
                     QUARVANE_JSON_FIELD(path));

struct CommitRequest {
  std::string commit_hash;
  std::vector<CommitFileEntry> files;
  std::string message;
};
QUARVANE_JSON_RECORD(CommitRequest, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(files),
                     QUARVANE_JSON_FIELD(message));

// Decoders of whole reply bodies: exactly one JSON value, then only white
// space. Errors carry the JSON reader's text, naming the offending key.
json::JsonResult<LoginResponse> decode_login_response(std::string_view body);
json::JsonResult<ServerInfo> decode_server_info(std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<RepoInfo>>> decode_repo_list(std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerFileInfo>>> decode_file_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerFileStatus>>> decode_file_status_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<ServerLockInfo>>> decode_lock_list(
    std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<HistoryEntry>>> decode_history(std::string_view body);
json::JsonResult<ApiDataResponse<std::vector<std::string>>> decode_path_list(std::string_view body);
json::JsonResult<ApiDataResponse<std::int64_t>> decode_count(std::string_view body);
json::JsonResult<ApiDataResponse<CheckChunksResponse>> decode_check_chunks(std::string_view body);
json::JsonResult<ApiDataResponse<ChunkUploadResponse>> decode_chunk_upload(std::string_view body);

// A UserInfo as the command line keeps it: the id as its decimal text.
SessionUser session_user_from(const UserInfo& user);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_WIRE_RECORDS_H_
