// ApiClient: the desktop client's client of the server's JSON API, built per
// command call (or per pass of a background task) from the active session.
//
// Every JSON request takes one path: base URL + path, the bearer token (a
// sensitive header, never logged), an optional compact JSON body, the shared
// HTTP client, map_api_error for a failed status, and a strict decode of the
// 2xx body into the reply type the caller names. Nothing is retried and no
// state is kept between requests; only refresh_token() changes the client.
//
// Calls block the calling thread until the reply has been read; run them on
// a worker. A client is used by one thread at a time; the HTTP client it
// holds is shared.
#ifndef QUARVANE_DESKTOP_API_API_CLIENT_H_
#define QUARVANE_DESKTOP_API_API_CLIENT_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/api/api_error_map.h"
#include "desktop/api/api_reply.h"
#include "desktop/api/local_file_entry.h"
#include "desktop/net/command_error.h"
#include "desktop/net/http_client.h"
#include "json/value.h"
#include "records/admin_records.h"
#include "records/auth_records.h"
#include "records/file_records.h"
#include "records/upload_records.h"

namespace quarvane::desktop {

// The counts of a lock request.
struct LockCounts {
  std::uint64_t acquired = 0;
  std::uint64_t failed = 0;
  bool operator==(const LockCounts&) const = default;
};

class ApiClient {
 public:
  // Every trailing "/" of `base_url` is removed; nothing else is changed.
  ApiClient(std::string_view base_url, HttpClient http);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  void set_token(std::optional<std::string> token) { token_ = std::move(token); }
  const HttpClient& http() const { return http_; }

  // --- The request path. `path` starts with "/api/"; the caller encodes
  // what it puts into it (see url_encoding.h).

  // The whole 2xx body decoded as Reply (usually ApiDataResponse<T>).
  template <class Reply>
  CommandResult<Reply> request(std::string_view method, std::string_view path,
                               const std::optional<json::JsonValue>& body = std::nullopt) const {
    CommandResult<std::string> text = send_json(method, path, body);
    if (!text)
      return std::unexpected(std::move(text.error()));
    json::JsonResult<Reply> decoded = decode_json_text<Reply>(*text);
    if (!decoded)
      return std::unexpected(decode_failure(method, decoded.error()));
    return std::move(*decoded);
  }

  // The envelope's `data`, required: empty fails with ServerError
  // `no_data_message` ("No data returned" or "No data in response").
  template <class T>
  CommandResult<T> request_data(std::string_view method, std::string_view path,
                                const std::optional<json::JsonValue>& body,
                                std::string_view no_data_message) const {
    CommandResult<ApiDataResponse<T>> reply = request<ApiDataResponse<T>>(method, path, body);
    if (!reply)
      return std::unexpected(std::move(reply.error()));
    if (!reply->data)
      return std::unexpected(CommandError::server_error(std::string(no_data_message)));
    return std::move(*reply->data);
  }

  // A list reply whose empty `data` stands for an empty list.
  template <class T>
  CommandResult<std::vector<T>> request_list(
      std::string_view method, std::string_view path,
      const std::optional<json::JsonValue>& body = std::nullopt) const {
    CommandResult<ApiDataResponse<std::vector<T>>> reply =
        request<ApiDataResponse<std::vector<T>>>(method, path, body);
    if (!reply)
      return std::unexpected(std::move(reply.error()));
    return reply->data ? std::move(*reply->data) : std::vector<T>{};
  }

  // A reply that carries no data: any `data` but null fails to decode.
  CommandResult<void> request_no_data(
      std::string_view method, std::string_view path,
      const std::optional<json::JsonValue>& body = std::nullopt) const;

  // The body {"paths": [...]}; the whole reply as a JSON value, no envelope.
  CommandResult<json::JsonValue> request_with_paths(std::string_view method, std::string_view path,
                                                    const std::vector<std::string>& paths) const;

  // --- Named operations. Repository ids and query values are
  // percent-encoded into the URL.

  // GET /api/files/{repo}/list?limit=100000; deleted files are skipped.
  CommandResult<std::vector<LocalFileEntry>> list_files(std::string_view repo_id) const;
  // GET /api/files/{repo}/sync?since_revision={n or 0}.
  CommandResult<std::vector<records::SyncChangeInfo>> sync_changes(
      std::string_view repo_id, std::optional<std::int32_t> since) const;
  // POST /api/files/{repo}/status {"paths": [...]}.
  CommandResult<std::vector<LocalFileEntry>> file_status(
      std::string_view repo_id, const std::vector<std::string>& paths) const;
  // POST /api/files/{repo}/checkout; counts from /data/locks_acquired and
  // /data/locks_failed (0 unless a non-negative integer).
  CommandResult<LockCounts> checkout(std::string_view repo_id,
                                     const std::vector<std::string>& paths) const;
  // POST /api/locks/{repo}/release; any JSON reply is success.
  CommandResult<void> release_locks(std::string_view repo_id,
                                    const std::vector<std::string>& paths) const;
  // POST /api/auth/login {"username", "password"}, without a token whatever
  // the client holds; the reply is a bare LoginResponse. A 2xx reply that
  // does not decode fails with "error decoding response body: ...".
  CommandResult<records::LoginResponse> login(std::string_view username,
                                              std::string_view password) const;
  // POST /api/auth/change-password {"username", "current_password",
  // "new_password"} with the token. Any 2xx reply is success, whatever its
  // body: the server has changed the password by then.
  CommandResult<void> change_password(std::string_view username, std::string_view current_password,
                                      std::string_view new_password) const;
  // POST /api/auth/refresh; the reply is a bare LoginResponse. On success
  // the new token replaces the client's and is returned.
  CommandResult<std::string> refresh_token();
  // GET /api/repositories, each as {"id": "<decimal>", "name", "description"
  // (or null), "created_at" (or "")}.
  CommandResult<std::vector<json::JsonValue>> list_repositories() const;
  // POST /api/repositories {"description": … or null, "name": …}; a reply
  // with `success` false fails with its `error` text.
  CommandResult<records::AdminRepoInfo> create_repository(
      std::string_view name, const std::optional<std::string>& description) const;
  // GET /api/builds/{repo}/{build}/manifest; `data` unchanged.
  CommandResult<json::JsonValue> get_build_manifest(std::int64_t repo_id,
                                                    std::int64_t build_id) const;
  // POST {base}/api/builds/{repo}/upload-chunk?hash=…&offset=… with the
  // bytes as application/octet-stream and a 600 s limit of its own.
  CommandResult<records::UploadStatus> upload_build_chunk(std::int64_t repo_id,
                                                          std::string_view hash,
                                                          std::uint64_t offset,
                                                          std::string bytes) const;
  CommandResult<records::UploadStatus> upload_binaries_chunk(std::int64_t repo_id,
                                                             std::string_view hash,
                                                             std::uint64_t offset,
                                                             std::string bytes) const;
  // GET {base}/api/files/{repo}/content?path=…&revision=…, asking for
  // Zstandard; a reply marked "X-Content-Encoding: zstd" is decompressed
  // within the 4 GiB bound.
  CommandResult<std::vector<std::uint8_t>> download_content(std::string_view repo_id,
                                                            std::string_view path,
                                                            std::int32_t revision) const;
  // GET /api/locks/{repo}/status; a lock is owned when its user id written
  // in decimal equals `current_user_id` byte for byte.
  CommandResult<std::vector<LockEntry>> get_locks(
      std::string_view repo_id, const std::optional<std::string>& current_user_id) const;

 private:
  // Sends a JSON request; the 2xx body text, or the mapped failure.
  CommandResult<std::string> send_json(std::string_view method, std::string_view path,
                                       const std::optional<json::JsonValue>& body) const;
  // The same with the body already written (a record keeps its field order)
  // and the given headers in place of the token's; a failed reply is mapped
  // by `map`.
  using ErrorMap = CommandError (*)(int status, std::string_view body);
  CommandResult<std::string> send_json_text(std::string_view method, std::string_view path,
                                            std::vector<HttpHeader> headers,
                                            std::optional<std::string> body,
                                            ErrorMap map = map_api_error) const;
  CommandResult<records::UploadStatus> upload_chunk(std::string_view kind, std::int64_t repo_id,
                                                    std::string_view hash, std::uint64_t offset,
                                                    std::string bytes) const;
  std::vector<HttpHeader> auth_headers() const;
  // A 2xx body that did not decode. The message keeps the usual leading
  // "error decoding response body"; for a request that may have changed
  // something on the server it also says so, so the user checks before
  // repeating it.
  static CommandError decode_failure(std::string_view method, const json::JsonError& error);

  std::string base_url_;
  std::optional<std::string> token_;
  HttpClient http_;
};

// The set of strings in a JSON array of strings (a workspace file's path
// list); a string given twice is held once.
json::JsonResult<std::set<std::string>> parse_json_value(std::string_view bytes);

// The lock entries of the server's records, in order; see get_locks. A time
// that does not parse as RFC 3339 becomes `now`.
std::vector<LockEntry> mark_own_locks(const std::vector<records::ServerLockInfo>& locks,
                                      const std::optional<std::string>& current_user_id,
                                      common::UtcTime now);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_API_CLIENT_H_
