/*
 * Turns method calls into HTTP requests to the server, and the replies into records, rows or a
 * CommandError. Most calls build a path and go through the request templates to send_json_text,
 * then decode the text it returns; the file listing, chunk upload and content download build their
 * own HttpRequest because they stream or carry raw bytes. Replies are checked in one order:
 * transport failure, HTTP status, a body that broke off, then decoding, so the earliest cause is
 * the one reported. The token, when set, goes with every request except login.
 */
#include "desktop/api/api_client.h"

#include <charconv>

#include "common/large_buffer.h"
#include "common/log.h"
#include "common/rfc3339.h"
#include "common/url_encoding.h"
#include "desktop/api/log_targets.h"
#include "desktop/api/server_reply.h"
#include "json/streamed_list.h"
#include "records/auth_records.h"
#include "records/file_records.h"
#include "records/listed_file.h"
#include "storage/compression.h"

namespace quarvane::desktop {
namespace {

using records::ListedServerFile;

// Only 2xx counts, so a 3xx that reaches this point is handled as a failed reply.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The failed reply's body as the error mapping reads it: a body that broke
// off counts as empty.
CommandError failed_reply(const HttpResponse& response,
                          CommandError (*map)(int, std::string_view) = map_api_error) {
  // The status is known even when the body is lost, so the mapping still gets it. A half-received
  // body is withheld so that cut-off text is not taken for the server's message.
  return map(response.status, response.body_error ? std::string() : utf8_lossy(response.body));
}

// An empty list still gives {"paths": []}, so the key is present whatever the caller passes.
json::JsonValue paths_body(const std::vector<std::string>& paths) {
  json::JsonValue::Array items;
  items.reserve(paths.size());
  for (const std::string& path : paths)
    items.emplace_back(path);
  return json::JsonValue::object({{"paths", json::JsonValue(std::move(items))}});
}

// The count at `pointer` when it is a non-negative JSON integer, else 0.
std::uint64_t count_at(const json::JsonValue& reply, std::string_view pointer) {
  // A missing count is not an error: a reply without the field gives 0, just as an explicit 0
  // does.
  const json::JsonValue* value = reply.pointer(pointer);
  if (value == nullptr)
    return 0;
  // Only the integer kinds go on; a count sent as the string "3" gives 0.
  if (value->kind() != json::JsonValue::Kind::kInt &&
      value->kind() != json::JsonValue::Kind::kUint) {
    return 0;
  }
  return value->as_u64().value_or(0);
}

// The header marks the body as Zstandard only when it is exactly "zstd".
bool is_zstd(const std::string* header) {
  if (header == nullptr)
    return false;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e))
      return false;
  }
  // Case and spaces matter: "ZSTD" or "zstd " leaves the body as it came.
  return *header == "zstd";
}

// The lock fields keep their defaults here; only the overload for status records fills them.
LocalFileEntry entry_of(ListedServerFile&& file) {
  LocalFileEntry entry;
  entry.path = std::move(file.path);
  entry.status = "tracked";
  entry.version = file.current_revision.value_or(0);
  // A size of 0 is not written: the entry's file_size then stays at its default.
  if (file.file_size > 0)
    entry.file_size = file.file_size;
  return entry;
}

LocalFileEntry entry_of(records::ServerFileStatus&& file) {
  LocalFileEntry entry;
  entry.path = std::move(file.path);
  entry.status = std::move(file.state);
  // A lock is told by the presence of its holder, so is_locked and locked_by cannot disagree.
  entry.is_locked = file.locked_by.has_value();
  entry.locked_by = std::move(file.locked_by);
  entry.version = file.current_revision.value_or(0);
  return entry;
}

}  // namespace

ApiClient::ApiClient(std::string_view base_url, HttpClient http) : http_(std::move(http)) {
  // Request paths start with "/", so a slash kept here would be doubled at the join. A base ending
  // in "/app//" becomes "/app"; one made only of slashes becomes empty.
  while (!base_url.empty() && base_url.back() == '/')
    base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

std::vector<HttpHeader> ApiClient::auth_headers() const {
  std::vector<HttpHeader> headers;
  // Without a token there is no Authorization header at all, rather than an empty one. The call is
  // still sent and the server decides; upload_chunk is the exception and checks the token first.
  if (token_)
    headers.push_back({"Authorization", "Bearer " + *token_, true});
  return headers;
}

CommandError ApiClient::decode_failure(std::string_view method, const json::JsonError& error) {
  std::string message = "error decoding response body: ";
  // GET and HEAD are defined by HTTP as read-only, so repeating them needs no warning. The
  // comparison is case-sensitive: a "get" would receive the warning too.
  if (method != "GET" && method != "HEAD") {
    message +=
        "the server answered with success, so the request may have taken effect, but its answer "
        "could not be read - check before repeating it: ";
  }
  return CommandError::network_error(message + error.text());
}

CommandResult<std::string> ApiClient::send_json(std::string_view method, std::string_view path,
                                                const std::optional<json::JsonValue>& body) const {
  // No body and a JSON null body differ: the first sends neither body nor Content-Type, the second
  // sends the text null.
  return send_json_text(method, path, auth_headers(),
                        body ? std::optional(json::to_json(*body)) : std::nullopt);
}

// The listing, chunk upload and content download are the requests that do not pass through here.
// Headers and mapping are parameters because login needs both to differ from the other calls.
CommandResult<std::string> ApiClient::send_json_text(std::string_view method, std::string_view path,
                                                     std::vector<HttpHeader> headers,
                                                     std::optional<std::string> body,
                                                     ErrorMap map) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  request.headers = std::move(headers);
  // Content-Type goes out only with a body, after the caller's headers; refresh_token, for one,
  // posts without either.
  if (body) {
    request.body = std::move(*body);
    request.headers.push_back({"Content-Type", "application/json", false});
  }
  // An error here means that no usable reply came. A 4xx or 5xx arrives as a normal response,
  // which is why the status is tested separately.
  std::expected<HttpResponse, HttpError> response = http_.send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().full_text()));
  if (!is_success(response->status))
    return std::unexpected(failed_reply(*response, map));
  // The head arrived but the body did not finish. Returning the part received would have the
  // caller decode truncated JSON and report the wrong cause.
  if (response->body_error) {
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  }
  return std::move(response->body);
}

CommandResult<void> ApiClient::request_no_data(std::string_view method, std::string_view path,
                                               const std::optional<json::JsonValue>& body) const {
  // Decoding is the check here: the reply is parsed in full although nothing from it is returned,
  // so a 2xx with a malformed body still fails.
  CommandResult<ApiDataResponse<json::Unit>> reply =
      request<ApiDataResponse<json::Unit>>(method, path, body);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return {};
}

CommandResult<json::JsonValue> ApiClient::request_with_paths(
    std::string_view method, std::string_view path, const std::vector<std::string>& paths) const {
  // JsonValue as the reply type accepts any well-formed JSON, so callers pick fields by pointer
  // and must cope with missing ones.
  return request<json::JsonValue>(method, path, paths_body(paths));
}

// The reply is read as it arrives, straight into the rows: the text of a
// long listing is never held whole, nor the fields no row shows.
CommandResult<std::vector<LocalFileEntry>> ApiClient::list_files(std::string_view repo_id) const {
  std::vector<LocalFileEntry> rows;
  ListedServerFile file;
  json::StreamedDataList list([&](json::JsonReader& reader) {
    // The record is shared by all calls of this callback. Without the reset, a field the next item
    // leaves out could keep the previous item's value.
    file = ListedServerFile{};
    if (!json::JsonCodec<ListedServerFile>::decode(reader, file))
      return false;
    // Deleted files are decoded before they are dropped, so their items must be well formed too.
    if (!file.is_deleted)
      rows.push_back(entry_of(std::move(file)));
    return true;
  });
  HttpRequest request;
  request.method = "GET";
  request.url =
      base_url_ + "/api/files/" + common::encode_path_segment(repo_id) + "/list?limit=100000";
  request.headers = auth_headers();
  request.head_sink = [&](const HttpResponse& head) {
    // Room made beforehand: rows grown by doubling are moved many times over
    // and touch twice their memory. A file of the list takes a hundred bytes
    // of the reply at the least.
    constexpr std::size_t kSmallestFile = 96;
    // The length is only a hint for the reservation: 960,000 bytes make room for 10,000 rows. When
    // the header is absent or does not begin with a digit, nothing is reserved and rows grow as
    // they are filled.
    const std::string* length = head.header("content-length");
    std::size_t bytes = 0;
    // The status is tested because a failed reply has a length too, and the size of an error body
    // says nothing about rows.
    if (is_success(head.status) && length != nullptr &&
        std::from_chars(length->data(), length->data() + length->size(), bytes).ec == std::errc{})
      common::reserve_large(rows, bytes / kSmallestFile);
    return true;
  };
  // A piece ends wherever the transfer happened to break, possibly inside an item, so `list` lives
  // outside the callback and carries the unfinished part to the next call.
  request.body_sink = [&](std::string_view piece, const HttpResponse&) {
    list.feed(piece);
    return true;  // a fault is kept by the decoder and told once all is read
  };
  std::expected<HttpResponse, HttpError> response = http_.send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().full_text()));
  if (!is_success(response->status))
    return std::unexpected(failed_reply(*response));
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  // The decoder is asked last. A dropped connection also leaves the JSON incomplete, and asking
  // earlier would report a decoding error in place of the network failure. On failure the rows
  // gathered so far are discarded.
  if (auto read = list.finish(); !read)
    return std::unexpected(decode_failure("GET", read.error()));
  return rows;
}

CommandResult<std::vector<records::SyncChangeInfo>> ApiClient::sync_changes(
    std::string_view repo_id, std::optional<std::int32_t> since) const {
  return request_list<records::SyncChangeInfo>(
      "GET", "/api/files/" + common::encode_path_segment(repo_id) +
                 "/sync?since_revision=" + std::to_string(since.value_or(0)));
}

CommandResult<std::vector<LocalFileEntry>> ApiClient::file_status(
    std::string_view repo_id, const std::vector<std::string>& paths) const {
  // Empty `data` gives no entries rather than an error. Entries follow the order of the reply, not
  // that of `paths`, so match them by path and not by position.
  CommandResult<std::vector<records::ServerFileStatus>> files =
      request_list<records::ServerFileStatus>(
          "POST", "/api/files/" + common::encode_path_segment(repo_id) + "/status",
          paths_body(paths));
  if (!files)
    return std::unexpected(std::move(files.error()));
  std::vector<LocalFileEntry> entries;
  entries.reserve(files->size());
  // The reference is not const because entry_of moves the strings out; `files` must not be read
  // after this loop.
  for (records::ServerFileStatus& file : *files)
    entries.push_back(entry_of(std::move(file)));
  return entries;
}

CommandResult<LockCounts> ApiClient::checkout(std::string_view repo_id,
                                              const std::vector<std::string>& paths) const {
  CommandResult<json::JsonValue> reply = request_with_paths(
      "POST", "/api/files/" + common::encode_path_segment(repo_id) + "/checkout", paths);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  // Success means only that the server answered: locks it refused are counted in `failed`, so
  // callers must look at both numbers. {"data": {"locks_acquired": 2, "locks_failed": 1}} gives
  // {2, 1}, and a reply without data gives {0, 0}.
  return LockCounts{count_at(*reply, "/data/locks_acquired"),
                    count_at(*reply, "/data/locks_failed")};
}

CommandResult<void> ApiClient::release_locks(std::string_view repo_id,
                                             const std::vector<std::string>& paths) const {
  CommandResult<json::JsonValue> reply = request_with_paths(
      "POST", "/api/locks/" + common::encode_path_segment(repo_id) + "/release", paths);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return {};
}

CommandResult<records::LoginResponse> ApiClient::login(std::string_view username,
                                                       std::string_view password) const {
  records::LoginRequest body{std::string(username), std::string(password)};
  // The empty header list keeps a token from an earlier session out of the request, and
  // map_login_error gives sign-in failures their own mapping. The new token is only returned: the
  // client keeps what it holds until set_token is called.
  CommandResult<std::string> text =
      send_json_text("POST", "/api/auth/login", {}, json::encode_json(body), map_login_error);
  if (!text)
    return std::unexpected(std::move(text.error()));
  // A sign-in that could not be read changed nothing the user must check:
  // trying again is safe, so the message says no more than that it failed.
  json::JsonResult<records::LoginResponse> reply = decode_json_text<records::LoginResponse>(*text);
  if (!reply)
    return std::unexpected(
        CommandError::network_error("error decoding response body: " + reply.error().text()));
  return std::move(*reply);
}

CommandResult<void> ApiClient::change_password(std::string_view username,
                                               std::string_view current_password,
                                               std::string_view new_password) const {
  records::PasswordChangeRequest body{std::string(username), std::string(current_password),
                                      std::string(new_password)};
  // Bypasses request(), which would decode the reply; here the text is dropped unread. The held
  // token is sent and stays in place afterwards.
  CommandResult<std::string> reply =
      send_json_text("POST", "/api/auth/change-password", auth_headers(), json::encode_json(body));
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return {};
}

CommandResult<std::string> ApiClient::refresh_token() {
  // The current token authorizes this call. It is replaced only after the reply has decoded, so a
  // failed refresh leaves the client as it was.
  CommandResult<records::LoginResponse> reply =
      request<records::LoginResponse>("POST", "/api/auth/refresh");
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  // Copied here and moved from on the next line. The order matters: moving first would leave the
  // client holding a moved-from string.
  token_ = reply->token;
  return std::move(reply->token);
}

CommandResult<std::vector<json::JsonValue>> ApiClient::list_repositories() const {
  CommandResult<std::vector<records::RepositoryInfo>> repos =
      request_list<records::RepositoryInfo>("GET", "/api/repositories");
  if (!repos)
    return std::unexpected(std::move(repos.error()));
  std::vector<json::JsonValue> entries;
  entries.reserve(repos->size());
  for (records::RepositoryInfo& repo : *repos) {
    // Id 42 goes out as the string "42". A missing description stays null while a missing
    // created_at becomes empty text, so readers must test the two differently.
    entries.push_back(json::JsonValue::object({
        {"id", json::JsonValue(std::to_string(repo.id))},
        {"name", json::JsonValue(std::move(repo.name))},
        {"description",
         repo.description ? json::JsonValue(std::move(*repo.description)) : json::JsonValue()},
        {"created_at", json::JsonValue(repo.created_at.value_or(""))},
    }));
  }
  return entries;
}

CommandResult<records::AdminRepoInfo> ApiClient::create_repository(
    std::string_view name, const std::optional<std::string>& description) const {
  json::JsonValue body = json::JsonValue::object({
      {"description", description ? json::JsonValue(*description) : json::JsonValue()},
      {"name", json::JsonValue(name)},
  });
  // A reply that says it failed has failed, whatever its status, as for
  // every other server command.
  CommandResult<ServerReply<records::AdminRepoInfo>> reply =
      request<ServerReply<records::AdminRepoInfo>>("POST", "/api/repositories", body);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  // Asked before the data check: a failed reply without data would otherwise end as "No data in
  // response" and lose the reason the server gave.
  if (std::optional<CommandError> failed = reported_failure(*reply))
    return std::unexpected(std::move(*failed));
  if (!reply->data)
    return std::unexpected(CommandError::server_error("No data in response"));
  return std::move(*reply->data);
}

CommandResult<json::JsonValue> ApiClient::get_build_manifest(std::int64_t repo_id,
                                                             std::int64_t build_id) const {
  // JsonValue as the data type passes the manifest on without checking its shape; only an empty
  // `data` is refused.
  return request_data<json::JsonValue>(
      "GET",
      "/api/builds/" + std::to_string(repo_id) + "/" + std::to_string(build_id) + "/manifest",
      std::nullopt, "No data returned");
}

CommandResult<records::UploadStatus> ApiClient::upload_build_chunk(std::int64_t repo_id,
                                                                   std::string_view hash,
                                                                   std::uint64_t offset,
                                                                   std::string bytes) const {
  // Build and binaries uploads differ only in this URL part. The chunk is moved down to the
  // request, so its bytes are not copied on the way.
  return upload_chunk("builds", repo_id, hash, offset, std::move(bytes));
}

CommandResult<records::UploadStatus> ApiClient::upload_binaries_chunk(std::int64_t repo_id,
                                                                      std::string_view hash,
                                                                      std::uint64_t offset,
                                                                      std::string bytes) const {
  return upload_chunk("binaries", repo_id, hash, offset, std::move(bytes));
}

CommandResult<records::UploadStatus> ApiClient::upload_chunk(std::string_view kind,
                                                             std::int64_t repo_id,
                                                             std::string_view hash,
                                                             std::uint64_t offset,
                                                             std::string bytes) const {
  // Stops before any bytes are sent, as a chunk can be large and other calls leave a missing token
  // for the server to judge.
  if (!token_)
    return std::unexpected(CommandError::not_authenticated());
  HttpRequest request;
  request.method = "POST";
  // The hash is encoded so that a "&" in it cannot start another parameter: "a&b" goes out as
  // "a%26b". `kind` comes from the two callers above as a fixed word and needs no encoding.
  request.url = base_url_ + "/api/" + std::string(kind) + "/" + std::to_string(repo_id) +
                "/upload-chunk?hash=" + common::percent_encode(hash) +
                "&offset=" + std::to_string(offset);
  request.headers = auth_headers();
  request.headers.push_back({"Content-Type", "application/octet-stream", false});
  request.body = std::move(bytes);
  request.total_timeout = std::chrono::seconds(600);
  std::expected<HttpResponse, HttpError> response = http_.send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().text));
  if (!is_success(response->status))
    return std::unexpected(failed_reply(*response));
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->text));
  json::JsonResult<ApiDataResponse<records::UploadStatus>> reply =
      decode_json_text<ApiDataResponse<records::UploadStatus>>(response->body);
  // An unreadable answer does not prove that the chunk is missing, so a caller should not assume
  // that `offset` still has to be sent.
  if (!reply) {
    return std::unexpected(CommandError::network_error(
        "error decoding response body: the server answered with success, so the chunk may have "
        "been stored, but its answer could not be read"));
  }
  // Empty `data` is not taken as done, because the caller would have no upload status to go on.
  if (!reply->data)
    return std::unexpected(CommandError::server_error("No data returned"));
  return std::move(*reply->data);
}

CommandResult<std::vector<std::uint8_t>> ApiClient::download_content(std::string_view repo_id,
                                                                     std::string_view path,
                                                                     std::int32_t revision) const {
  HttpRequest request;
  // The file path is a single query value, so its slashes are escaped too: "a/b.txt" becomes
  // "a%2Fb.txt". The method is not set and stays at HttpRequest's default.
  request.url = base_url_ + "/api/files/" + common::encode_path_segment(repo_id) +
                "/content?path=" + common::percent_encode(path) +
                "&revision=" + std::to_string(revision);
  // Compression is agreed through headers of this API rather than Accept-Encoding and
  // Content-Encoding, which HTTP libraries may act on themselves, so it has to be undone below.
  request.headers.push_back({"X-Accept-Compression", "zstd", false});
  for (HttpHeader& header : auth_headers())
    request.headers.push_back(std::move(header));
  std::expected<HttpResponse, HttpError> response = http_.send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().full_text()));
  if (!is_success(response->status))
    return std::unexpected(failed_reply(*response));
  if (response->body_error) {
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  }
  const std::string& body = response->body;
  // A view and not a copy: `bytes` points into the response body, so `response` must stay alive
  // and unchanged while it is used.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size());
  // Asking for compression does not oblige the server to use it; without the mark the bytes are
  // returned as received.
  if (!is_zstd(response->header("X-Content-Encoding"))) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  auto content = storage::decompress_bounded(bytes);
  // The reply was received whole by this point, so content that cannot be decompressed is reported
  // as a server error and not a network one.
  if (!content) {
    return std::unexpected(
        CommandError::server_error("Decompression failed: " + content.error().message()));
  }
  return std::move(*content);
}

CommandResult<std::vector<LockEntry>> ApiClient::get_locks(
    std::string_view repo_id, const std::optional<std::string>& current_user_id) const {
  std::string path = "/api/locks/" + common::encode_path_segment(repo_id) + "/status";
  // The level is asked first so that the message is not put together when debug logging is off.
  if (log::enabled(log::Level::kDebug, kApiLogTarget)) {
    log::debug(kApiLogTarget,
               "get_locks: Calling " + path + " with current_user_id=" +
                   (current_user_id ? "Some(\"" + *current_user_id + "\")" : "None"));
  }
  CommandResult<std::vector<records::ServerLockInfo>> locks =
      request_list<records::ServerLockInfo>("GET", path);
  if (!locks)
    return std::unexpected(std::move(locks.error()));
  if (log::enabled(log::Level::kDebug, kApiLogTarget)) {
    log::debug(kApiLogTarget,
               "get_locks: Got " + std::to_string(locks->size()) + " raw locks from server");
  }
  // The clock is read once, after the reply, so all entries with an unreadable time share one
  // value. Passing it in keeps mark_own_locks independent of the clock.
  return mark_own_locks(
      *locks, current_user_id,
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::vector<LockEntry> mark_own_locks(const std::vector<records::ServerLockInfo>& locks,
                                      const std::optional<std::string>& current_user_id,
                                      common::UtcTime now) {
  std::vector<LockEntry> entries;
  entries.reserve(locks.size());
  bool debug = log::enabled(log::Level::kDebug, kApiLogTarget);
  for (const records::ServerLockInfo& lock : locks) {
    // Without a current user id no lock counts as owned. The comparison is between texts, so
    // holder 7 matches "7" but not "07".
    bool owned = false;
    if (current_user_id) {
      std::string holder = std::to_string(lock.user_id);
      if (debug) {
        log::debug(kApiLogTarget, "get_locks: Comparing current_user_id=" + *current_user_id +
                                      " with lock.user_id=" + holder + " (file=" + lock.file_path +
                                      ")");
      }
      owned = holder == *current_user_id;
    }
    // An unreadable time does not fail the list: a lock with a broken expiry is kept and appears
    // to expire at the moment of the call.
    entries.push_back(LockEntry{lock.file_path, lock.username,
                                common::parse_rfc3339(lock.acquired_at).value_or(now),
                                common::parse_rfc3339(lock.expires_at).value_or(now), owned});
  }
  return entries;
}

json::JsonResult<std::set<std::string>> parse_json_value(std::string_view bytes) {
  // ["b", "a", "b"] gives {"a", "b"}: the order of the array is lost as well as the repeat.
  return decode_json_text<std::set<std::string>>(bytes);
}

}  // namespace quarvane::desktop
