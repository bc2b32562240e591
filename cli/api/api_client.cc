/*
 * Carries out the CLI's calls to the server over HTTP and turns each reply into a typed result or
 * a CliError. Small JSON calls pass through request or exchange with a decoder, while listings and
 * downloads use send directly, so that large bodies can be streamed and errors mapped here. send
 * completes relative URLs and adds the bearer token, which login stores for the calls after it.
 * The direct senders also record in last_pin_failure_ whether the latest transfer failed on a pin.
 */
#include "cli/api/api_client.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "cli/api/download_sink.h"
#include "common/url_encoding.h"
#include "json/json.h"
#include "json/streamed_list.h"
#include "storage/compression.h"

namespace quarvane::cli {

namespace {

// Removes every trailing slash, so "base//" becomes "base" and joining it with a path that starts
// with a slash gives exactly one.
std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  return std::string(url);
}

// A none `data` is nothing to read: the list operations return empty lists.
template <class T>
CliResult<std::vector<T>> list_or_empty(CliResult<ApiDataResponse<std::vector<T>>> envelope) {
  if (!envelope)
    return std::unexpected(std::move(envelope.error()));
  if (!envelope->data)
    return std::vector<T>{};
  return std::move(*envelope->data);
}

// A missing field reads as 0 too, so callers cannot tell it from a real zero.
std::uint64_t count_at(const JsonValue& reply, std::string_view pointer) {
  const JsonValue* value = reply.pointer(pointer);
  if (value == nullptr)
    return 0;
  // Only an integer counts: a fraction, text or negative number reads as 0.
  const bool integer =
      value->kind() == JsonValue::Kind::kInt || value->kind() == JsonValue::Kind::kUint;
  return integer ? value->as_u64().value_or(0) : 0;
}

// A 2xx reply's body handed to the streamed decoder piece by piece.
class StreamedListSink final : public BodySink {
 public:
  // Only a reference is kept, so the list must outlive the sink.
  explicit StreamedListSink(json::StreamedDataList& list) : list_(list) {}
  // Pieces may end anywhere, even inside a record; the decoder carries its state from one call to
  // the next.
  bool write(std::span<const std::uint8_t> bytes) override {
    list_.feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return true;  // a fault is kept by the decoder and told once it is all read
  }

 private:
  json::StreamedDataList& list_;
};

// The id is encoded so that a slash in it cannot split the path. `rest` is appended as it is, so
// callers must encode any variable part of it themselves.
std::string files_path(std::string_view repo_id, std::string_view rest) {
  return "/api/files/" + common::encode_path_segment(repo_id) + std::string(rest);
}

// Without a revision the server answers with the latest content.
std::string content_path(std::string_view repo_id, std::string_view path,
                         std::optional<std::int32_t> revision) {
  // The file path travels as a query value and is percent-encoded whole. Revision 7 adds
  // "&revision=7".
  std::string url = "/api/files/" + common::encode_path_segment(repo_id) +
                    "/content?path=" + common::percent_encode(path);
  if (revision)
    url += "&revision=" + std::to_string(*revision);
  return url;
}

}  // namespace

ApiClient::ApiClient(std::string_view base_url, std::shared_ptr<HttpClient> http)
    : base_url_(trim_trailing_slashes(base_url)), http_(std::move(http)) {}

std::expected<HttpResponse, HttpFailure> ApiClient::send(HttpRequest request,
                                                         const SinkChooser& choose_sink) const {
  // Only a URL starting with a slash gets the base, so callers may pass either a server path or a
  // complete URL.
  if (request.url.starts_with('/'))
    request.url = base_url_ + request.url;
  // The header is left out until a token is set.
  if (token_)
    request.headers.push_back("Authorization: Bearer " + *token_);
  return http_->send(request, choose_sink);
}

// The token is stored only after the reply has been decoded, so a failed login leaves any earlier
// token in place.
CliResult<SessionUser> ApiClient::login(std::string_view username, std::string_view password) {
  const JsonValue body =
      JsonValue::object({{"username", JsonValue(username)}, {"password", JsonValue(password)}});
  auto reply = request("POST", "/api/auth/login", &body, decode_login_response);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  token_ = std::move(reply->token);
  return session_user_from(reply->user);
}

CliResult<std::vector<RepositoryInfo>> ApiClient::list_repositories() {
  return list_or_empty(request("GET", "/api/repositories", nullptr, decode_repo_list));
}

// Collects the streamed records into one vector. Moving out of each record is fine because
// read_listing resets it before decoding the next. On an error the records gathered so far are
// dropped.
CliResult<std::vector<ListedServerFile>> ApiClient::list_files(std::string_view repo_id) {
  std::vector<ListedServerFile> files;
  auto listed = list_files_each(
      repo_id, [&files](ListedServerFile& file) { files.push_back(std::move(file)); });
  if (!listed)
    return std::unexpected(listed.error());
  return files;
}

// `keep` runs while the reply is still arriving, before it is known whether the listing succeeds.
// A caller must discard what it kept if this returns an error.
CliResult<void> ApiClient::list_files_each(std::string_view repo_id,
                                           const std::function<void(ListedServerFile&)>& keep) {
  HttpRequest request;
  request.method = "GET";
  request.url = base_url_ + "/api/files/" + common::encode_path_segment(repo_id) +
                "/list?limit=" + std::to_string(kListingCap);
  auto count = read_listing(std::move(request), keep);
  if (!count)
    return std::unexpected(count.error());
  // A full reply cannot be told from one that was cut off, so a repository with exactly
  // kListingCap files also gets the warning. It goes to stderr and the call still succeeds.
  if (*count >= kListingCap) {
    std::fprintf(stderr,
                 "Warning: the server file listing hit the %zu entry cap; this repository may "
                 "have more files than were returned, and operations planned from this listing "
                 "may be incomplete.\n",
                 kListingCap);
  }
  return {};
}

// Streams the list through `keep` and returns the number of records decoded, which the caller
// compares with the cap.
CliResult<std::size_t> ApiClient::read_listing(HttpRequest request,
                                               const std::function<void(ListedServerFile&)>& keep) {
  // One record is read into at a time: only what `keep` makes of it stays.
  ListedServerFile file;
  std::size_t count = 0;
  json::StreamedDataList list([&](json::JsonReader& reader) {
    // Starts every record from defaults: a field absent from this one must not keep the previous
    // record's value, and `keep` may have moved the contents away.
    file = ListedServerFile{};
    if (!json::JsonCodec<ListedServerFile>::decode(reader, file))
      return false;
    ++count;
    keep(file);
    return true;
  });
  StreamedListSink sink(list);
  // Only a 2xx body goes to the decoder. For other statuses no sink is chosen, so the body stays
  // in the response for the error message below.
  const SinkChooser to_list = [&](std::uint16_t status, const std::optional<std::string>&) {
    return status >= 200 && status <= 299 ? &sink : nullptr;
  };
  auto response = send(std::move(request), to_list);
  // Must come before the error is moved out just below. A transfer that worked clears the earlier
  // pin failure, even if its status turns out to be an error.
  last_pin_failure_ = response ? std::nullopt : response.error().pin_failure;
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  // Malformed or cut-off JSON is reported only here, after the transport and status checks, so
  // those more telling errors win.
  if (auto read = list.finish(); !read)
    return std::unexpected(format_error_chain(HttpFailure::decode(read.error().text())));
  return count;
}

CliResult<std::vector<ServerLockInfo>> ApiClient::get_locks(std::string_view repo_id) {
  const std::string path = "/api/locks/" + common::encode_path_segment(repo_id) + "/status";
  return list_or_empty(request("GET", path, nullptr, decode_lock_list));
}

// Returns the whole envelope instead of unwrapping it, so the caller can tell a none `data` from
// an empty list.
CliResult<ApiDataResponse<std::vector<HistoryEntry>>> ApiClient::history(std::string_view method,
                                                                         std::string_view path) {
  return request(method, path, nullptr, decode_history);
}

// Without a body a null pointer is passed on. The reply stays generic JSON for the caller to
// interpret.
CliResult<JsonValue> ApiClient::request_with_body(std::string_view method, std::string_view path,
                                                  std::optional<JsonValue> body) {
  return request(method, path, body ? &*body : nullptr, parse_json_value);
}

// Asks in batches of at most kChunkQueryBatch hashes and joins the answers: twice the batch size
// plus one makes three requests, the last with a single hash. No hashes means no request and an
// empty result. If any batch fails, the answers already gathered are dropped.
CliResult<std::vector<std::string>> ApiClient::existing_chunks(
    std::string_view repo_id, std::span<const std::string> hashes) {
  const std::string path = files_path(repo_id, "/chunks/exists");
  std::vector<std::string> existing;
  for (std::size_t start = 0; start < hashes.size(); start += kChunkQueryBatch) {
    // `start` is below the size inside the loop, so the subtraction cannot wrap, and min shortens
    // the last batch.
    const auto batch = hashes.subspan(start, std::min(kChunkQueryBatch, hashes.size() - start));
    HttpRequest http;
    http.method = "POST";
    http.url = path;
    http.headers.emplace_back("Content-Type: application/json");
    http.body = json::encode_json(CheckChunksRequest{{batch.begin(), batch.end()}});
    auto reply = exchange(std::move(http), decode_check_chunks);
    if (!reply)
      return std::unexpected(std::move(reply.error()));
    // A reply without `data` counts as none of this batch's chunks existing.
    if (reply->data) {
      std::vector<std::string>& found = reply->data->existing;
      existing.insert(existing.end(), std::make_move_iterator(found.begin()),
                      std::make_move_iterator(found.end()));
    }
  }
  return existing;
}

CliResult<void> ApiClient::upload_chunk(std::string_view repo_id, const ChunkUpload& chunk) {
  HttpRequest http;
  http.method = "PUT";
  http.url = files_path(repo_id, "/chunks/" + common::encode_path_segment(chunk.hash));
  // The size header comes from chunk.size, not from the length of the compressed frame that is
  // sent.
  http.headers = {"Content-Type: application/octet-stream", "X-Compressed: true",
                  "X-Chunk-Size: " + std::to_string(chunk.size)};
  // The frame is lent to the request rather than copied, so the chunk's bytes must stay valid
  // until exchange returns.
  http.borrowed_body = chunk.frame;
  auto reply = exchange(std::move(http), decode_chunk_upload);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return {};
}

// The reply is read leniently: one that is valid JSON but lacks usable revisions gives an empty
// list, not an error, since the server has already accepted the commit.
CliResult<std::vector<CommittedRevision>> ApiClient::commit(std::string_view repo_id,
                                                            const CommitRequest& request) {
  HttpRequest http;
  http.method = "POST";
  http.url = files_path(repo_id, "/commit");
  http.headers.emplace_back("Content-Type: application/json");
  http.body = json::encode_json(request);
  auto reply = exchange(std::move(http), parse_json_value);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return committed_revisions(*reply);
}

// Success means only that the server answered; locks it could not take appear in the returned
// counts, which the caller has to check. `paths` is taken by value so that its strings can be
// moved into the body.
CliResult<CheckoutCounts> ApiClient::checkout(std::string_view repo_id,
                                              std::vector<std::string> paths, bool force) {
  JsonValue::Array items;
  items.reserve(paths.size());
  for (auto& path : paths)
    items.emplace_back(std::move(path));
  JsonValue body =
      JsonValue::object({{"paths", JsonValue(std::move(items))}, {"force", JsonValue(force)}});
  auto reply = request_with_body(
      "POST", "/api/files/" + common::encode_path_segment(repo_id) + "/checkout", std::move(body));
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return checkout_counts(*reply);
}

// Holds the whole file in memory, unlike download_content_to_file, which streams it to disk.
CliResult<std::vector<std::uint8_t>> ApiClient::download_content(std::string_view repo_id,
                                                                 std::string_view path,
                                                                 std::int32_t revision) {
  HttpRequest request;
  request.url = content_path(repo_id, path, revision);
  request.headers.emplace_back("X-Accept-Compression: zstd");
  request.download = true;
  auto response = send(std::move(request));
  last_pin_failure_ = response ? std::nullopt : response.error().pin_failure;
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  // Checked before any decoding, so an error reply is never returned as file content.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  }
  const std::span<const std::uint8_t> body(
      reinterpret_cast<const std::uint8_t*>(response->body.data()), response->body.size());
  // Compression is only offered in the request; the reply's own encoding decides whether the body
  // is unpacked or copied as it is.
  if (response->content_encoding != "zstd")
    return std::vector<std::uint8_t>(body.begin(), body.end());
  // The bounded form limits how far a small compressed body can expand in memory.
  auto plain = storage::decompress_bounded(body);
  if (!plain)
    return std::unexpected(CliError::server(plain.error().message()));
  return std::move(*plain);
}

CliResult<std::uint64_t> ApiClient::download_content_to_file(
    std::string_view repo_id, std::string_view path, std::optional<std::int32_t> revision,
    const std::filesystem::path& destination) {
  HttpRequest request;
  request.url = content_path(repo_id, path, revision);
  request.headers.emplace_back("X-Accept-Compression: zstd");
  request.download = true;

  // The file is opened only once a 2xx head has arrived; an error reply's
  // body stays in memory for map_api_error.
  std::optional<FileSink> file;
  // Writes into `file`, so it is declared after it and destroyed before it.
  std::optional<ZstdDecodeSink> decoder;
  SinkChooser choose = [&](std::uint16_t status,
                           const std::optional<std::string>& encoding) -> BodySink* {
    if (status < 200 || status > 299)
      return nullptr;
    file.emplace(destination);
    if (encoding != "zstd")
      return &*file;
    decoder.emplace(*file, storage::kDecompressionLimit);
    return &*decoder;
  };
  // Common exit for failures from here on. The error is taken by value because it may live inside
  // the sink that is reset next. The file is closed before its path is removed, and a failed
  // removal is ignored so that the first error is the one returned.
  auto fail = [&](CliError error) -> CliResult<std::uint64_t> {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return std::unexpected(std::move(error));
  };

  // Both sinks are filled during this call, so they and `choose` must outlive it.
  auto response = send(std::move(request), choose);
  if (!response)
    last_pin_failure_ = response.error().pin_failure;
  // A sink's own failure explains an aborted transfer better than libcurl does.
  if (decoder && decoder->error())
    return fail(*decoder->error());
  if (file && file->error())
    return fail(*file->error());
  if (!response)
    return fail(format_error_chain(std::move(response.error())));
  // The transfer itself worked, so an earlier pin failure no longer applies, whatever the status
  // says.
  last_pin_failure_.reset();
  if (response->status < 200 || response->status > 299) {
    return fail(map_api_error(response->status, utf8_lossy(response->body)));
  }
  // Reached when a 2xx reply never caused a sink to be chosen, so nothing was opened to write to.
  if (!file)
    return fail(CliError::server("the reply to the download had no body"));
  // The decoder must finish before the file, because it writes into it.
  if (decoder && !decoder->finish())
    return fail(*decoder->error());
  if (!file->finish())
    return fail(*file->error());
  // Counts what reached the file, so for a zstd reply this is the unpacked size and not the number
  // of bytes transferred.
  return file->bytes_written();
}

CheckoutCounts checkout_counts(const JsonValue& reply) {
  return {count_at(reply, "/data/locks_acquired"), count_at(reply, "/data/locks_failed")};
}

// Picks the path and revision pairs out of a commit reply. A missing or oddly shaped `data` or
// `revisions` gives an empty list, and a bad entry is skipped without losing the others, so the
// result may be shorter than the commit.
std::vector<CommittedRevision> committed_revisions(const JsonValue& reply) {
  std::vector<CommittedRevision> pairs;
  const JsonValue* data = reply.find("data");
  const JsonValue* revisions =
      data != nullptr && data->is_object() ? data->find("revisions") : nullptr;
  if (revisions == nullptr || !revisions->is_array())
    return pairs;
  for (const JsonValue& entry : *revisions->as_array()) {
    const JsonValue* path = entry.find("path");
    const JsonValue* revision = entry.find("revision_number");
    if (path == nullptr || !path->is_string() || revision == nullptr)
      continue;
    const bool integer =
        revision->kind() == JsonValue::Kind::kInt || revision->kind() == JsonValue::Kind::kUint;
    // A fraction or text gives no number and drops the entry. A large integer is kept but cut down
    // below: 4294967301 becomes 5.
    const std::optional<std::int64_t> number = integer ? revision->as_i64() : std::nullopt;
    if (!number)
      continue;
    // The revision keeps its low 32 bits.
    pairs.emplace_back(*path->as_string(),
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(*number)));
  }
  return pairs;
}

}  // namespace quarvane::cli
