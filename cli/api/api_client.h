// ApiClient: the command-line client's only road to the server. A base URL,
// an optional bearer token and a shared HttpClient whose certificate check
// the caller chose (build_pinned_client in trust/pinned_verifier.h gives the
// one every command uses).
//
// Every operation sends one request and waits for its reply; nothing is
// retried. A failure to send, receive or decode becomes CliError::Http
// (format_error_chain); a status outside 200-299 goes through map_api_error.
// Repository ids and paths placed in URLs are percent-encoded. The token is
// only ever sent in the Authorization header and never logged.
//
// Copies share the HttpClient (and its connections). One ApiClient is used
// by one task at a time.
#ifndef QUARVANE_CLI_API_API_CLIENT_H_
#define QUARVANE_CLI_API_API_CLIENT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/api/api_error.h"
#include "cli/api/http_client.h"
#include "cli/api/json_value.h"
#include "cli/api/wire_records.h"
#include "cli/cli_error.h"
#include "records/listed_file.h"

namespace quarvane::cli {

// The `limit` of the file listing, and the count at which it warns.
inline constexpr std::size_t kListingCap = 100000;

// Hashes per chunk existence query.
inline constexpr std::size_t kChunkQueryBatch = 1000;

// One chunk's upload: its id, its plain length and its Zstandard frame, which
// the caller keeps alive while the request runs (it is sent without a copy).
struct ChunkUpload {
  std::string_view hash;
  std::uint64_t size = 0;
  std::span<const std::uint8_t> frame;
};

// A committed file's path and new revision, as the commit reply gives them.
using CommittedRevision = std::pair<std::string, std::int32_t>;

struct CheckoutCounts {
  std::uint64_t locks_acquired = 0;
  std::uint64_t locks_failed = 0;
  bool operator==(const CheckoutCounts&) const = default;
};

using records::ListedServerFile;

class ApiClient {
 public:
  // `base_url` loses every trailing "/".
  ApiClient(std::string_view base_url, std::shared_ptr<HttpClient> http);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  void set_token(std::string token) { token_ = std::move(token); }
  const std::shared_ptr<HttpClient>& http() const { return http_; }

  // POST /api/auth/login; on success the reply's token replaces token() and
  // the reply's user is returned. A failure leaves token() as it was.
  CliResult<SessionUser> login(std::string_view username, std::string_view password);
  // GET /api/repositories; a none `data` gives an empty list.
  CliResult<std::vector<RepositoryInfo>> list_repositories();
  // GET /api/files/{repo}/list?limit=100000. Entries marked deleted are
  // included. At kListingCap entries or more a warning line goes to stderr.
  // The reply is decoded as it arrives and never held whole; it is read as
  // decode_file_list reads it (the same entries, the same first fault).
  CliResult<std::vector<ListedServerFile>> list_files(std::string_view repo_id);
  // The same listing, each entry handed to `keep` as soon as it is read, so a
  // command holds only the rows it makes of them. On a failure the entries
  // already handed on belong to a listing that did not arrive whole.
  CliResult<void> list_files_each(std::string_view repo_id,
                                  const std::function<void(ListedServerFile&)>& keep);
  // GET /api/locks/{repo}/status.
  CliResult<std::vector<ServerLockInfo>> get_locks(std::string_view repo_id);
  // The caller's method and path, read as a history envelope.
  CliResult<ApiDataResponse<std::vector<HistoryEntry>>> history(std::string_view method,
                                                                std::string_view path);
  // POST /api/files/{repo}/checkout with {"force","paths"}; counts that are
  // absent or not non-negative integers read as 0.
  CliResult<CheckoutCounts> checkout(std::string_view repo_id, std::vector<std::string> paths,
                                     bool force);
  // GET /api/files/{repo}/content?path=&revision= asking for Zstandard; a
  // reply marked "x-content-encoding: zstd" is decompressed (at most 4 GiB).
  // Bound by a stall limit, not the whole-request time-out.
  CliResult<std::vector<std::uint8_t>> download_content(std::string_view repo_id,
                                                        std::string_view path,
                                                        std::int32_t revision);
  // The same download streamed into `destination` (created or truncated,
  // fsynced) through the bounded decompressor, never held whole in memory.
  // Returns the bytes written; on failure `destination` is removed. Callers
  // write to a temporary name and rename it into place. Without `revision`,
  // the latest content.
  CliResult<std::uint64_t> download_content_to_file(std::string_view repo_id, std::string_view path,
                                                    std::optional<std::int32_t> revision,
                                                    const std::filesystem::path& destination);
  // Which of `hashes` the server already holds: POST
  // /api/files/{repo}/chunks/exists with at most kChunkQueryBatch hashes per
  // request, one batch after the other, their `existing` lists joined in
  // order (a reply without `data` adds nothing). The first failed batch ends
  // it with that failure.
  CliResult<std::vector<std::string>> existing_chunks(std::string_view repo_id,
                                                      std::span<const std::string> hashes);
  // PUT /api/files/{repo}/chunks/{hash} with the frame as body, marked
  // compressed and with the plain length; the reply must be a chunk upload
  // envelope.
  CliResult<void> upload_chunk(std::string_view repo_id, const ChunkUpload& chunk);
  // POST /api/files/{repo}/commit; the revisions the reply names
  // (committed_revisions).
  CliResult<std::vector<CommittedRevision>> commit(std::string_view repo_id,
                                                   const CommitRequest& request);
  // Any request whose reply is read as a whole document.
  CliResult<JsonValue> request_with_body(std::string_view method, std::string_view path,
                                         std::optional<JsonValue> body);

  // For requests the commands build themselves: `request.url` is completed
  // with the base URL when it starts with "/", and the bearer header is added.
  // Callers report failures through map_api_error and format_error_chain.
  // `choose_sink` may stream the body instead of keeping it (HttpClient::send).
  std::expected<HttpResponse, HttpFailure> send(HttpRequest request,
                                                const SinkChooser& choose_sink = {}) const;

  // Sends method + path (+ compact JSON body) and decodes a 2xx body with
  // `decode` (a function of std::string_view returning json::JsonResult<T>).
  template <class Decode>
  auto request(std::string_view method, std::string_view path, const JsonValue* body, Decode decode)
      -> CliResult<typename decltype(decode(std::string_view()))::value_type>;

  // The pin failure of the most recent request, as the verifier reported it;
  // nothing when that request's certificate check passed or did not run.
  const std::optional<PinFailure>& last_pin_failure() const { return last_pin_failure_; }

 private:
  // The file listing `request` asks for, failures mapped as exchange maps
  // them.
  CliResult<std::size_t> read_listing(HttpRequest request,
                                      const std::function<void(ListedServerFile&)>& keep);
  // The reply to `request` (completed as send does) decoded by `decode`, with
  // failures mapped as every operation maps them.
  template <class Decode>
  auto exchange(HttpRequest request, Decode decode)
      -> CliResult<typename decltype(decode(std::string_view()))::value_type>;

  std::string base_url_;
  std::optional<std::string> token_;
  std::shared_ptr<HttpClient> http_;
  std::optional<PinFailure> last_pin_failure_;
};

// The counts of a checkout reply at /data/locks_acquired and /data/locks_failed.
CheckoutCounts checkout_counts(const JsonValue& reply);

// The (path, revision) pairs of a commit reply's data.revisions; entries
// without a text path or an integer revision_number are passed over, and the
// revision keeps its low 32 bits.
std::vector<CommittedRevision> committed_revisions(const JsonValue& reply);

template <class Decode>
auto ApiClient::request(std::string_view method, std::string_view path, const JsonValue* body,
                        Decode decode)
    -> CliResult<typename decltype(decode(std::string_view()))::value_type> {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  if (body != nullptr) {
    request.body = write_compact(*body);
    request.headers.emplace_back("Content-Type: application/json");
  }
  return exchange(std::move(request), decode);
}

template <class Decode>
auto ApiClient::exchange(HttpRequest request, Decode decode)
    -> CliResult<typename decltype(decode(std::string_view()))::value_type> {
  auto response = send(std::move(request));
  last_pin_failure_ = response ? std::nullopt : response.error().pin_failure;
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  }
  auto decoded = decode(std::string_view(response->body));
  if (!decoded)
    return std::unexpected(format_error_chain(HttpFailure::decode(decoded.error().text())));
  return std::move(*decoded);
}

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_API_CLIENT_H_
