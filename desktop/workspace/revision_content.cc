// get_revision_content: one revision of a file as text for the comparison
// view. The reply is decoded as it arrives and only the first 8 MiB + 1
// bytes are kept; the rest is only counted, so a large file never sits in
// memory whole.
#include <algorithm>
#include <limits>
#include <optional>

#include "common/url_encoding.h"
#include "desktop/api/api_error_map.h"
#include "desktop/core/command_helpers.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/workspace_client.h"
#include "storage/compression.h"
#include "storage/zstd_stream.h"

namespace quarvane::desktop {
namespace {

// Keeps the head of a (possibly Zstandard) body and counts all of it.
class ContentHead {
 public:
  bool accept(std::string_view piece, const HttpResponse& head) {
    start(head);
    if (!decoder_)
      return keep(piece);
    auto take = [this](std::span<const std::uint8_t> run) {
      return keep({reinterpret_cast<const char*>(run.data()), run.size()});
    };
    return decoder_->write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()},
                           take) ||
           decode_failed();
  }

  // After the transfer: a compressed body must end on a frame's end, so an
  // empty one is as cut as a half frame.
  bool finish(const HttpResponse& head) {
    start(head);
    if (decoder_ && !decoder_->finish())
      return decode_failed();
    return failure_.empty();
  }

  const std::string& kept() const { return kept_; }
  std::string take_kept() { return std::move(kept_); }
  std::uint64_t size() const { return size_; }
  const std::string& failure() const { return failure_; }

 private:
  void start(const HttpResponse& head) {
    if (started_)
      return;
    started_ = true;
    const std::string* encoding = head.header("X-Content-Encoding");
    // The size rule below is this view's own, for plain and decoded bodies alike.
    if (encoding != nullptr && *encoding == "zstd")
      decoder_.emplace(std::numeric_limits<std::uint64_t>::max());
  }
  bool keep(std::string_view bytes) {
    size_ += bytes.size();
    if (size_ > storage::kDecompressionLimit)
      return fail("decompressed output exceeds " + std::to_string(storage::kDecompressionLimit) +
                  " bytes");
    const std::uint64_t room = kMaxRevisionText + 1 - kept_.size();
    const std::size_t taken = std::min<std::uint64_t>(room, bytes.size());
    // Doubling, but never past what is kept: a text just over a power of two
    // would otherwise take twice its room, every page of it touched anew.
    if (kept_.size() + taken > kept_.capacity())
      kept_.reserve(std::min<std::uint64_t>(kMaxRevisionText + 1,
                                            std::max(2 * kept_.capacity(), kept_.size() + taken)));
    kept_.append(bytes.substr(0, taken));
    return true;
  }
  // The decoder's own failure; the size rule has already said why otherwise.
  bool decode_failed() {
    if (decoder_->error())
      fail(decoder_->error()->detail());
    return false;
  }
  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  bool started_ = false;
  std::optional<storage::ZstdStream> decoder_;
  std::string kept_;
  std::uint64_t size_ = 0;
  std::string failure_;
};

RevisionContent content_of(ContentHead& head) {
  RevisionContent content;
  content.size = head.size();
  if (content.size > kMaxRevisionText) {
    content.too_large = true;
    return content;
  }
  const std::string_view probe = std::string_view(head.kept()).substr(0, kBinaryProbeBytes);
  if (probe.find('\0') != std::string_view::npos) {
    content.is_binary = true;
    return content;
  }
  // Valid text (nearly always) is handed on as it was kept, not copied.
  content.text = is_valid_utf8(head.kept()) ? head.take_kept() : utf8_lossy(head.kept());
  return content;
}

}  // namespace

asio::awaitable<CommandResult<RevisionContent>> get_revision_content(CommandContext ctx,
                                                                     std::string path,
                                                                     std::int32_t revision) {
  CommandResult<WorkspaceClient> open = co_await workspace_client(ctx);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  co_return co_await ctx.run_blocking([&]() -> CommandResult<RevisionContent> {
    const ApiClient& client = open->client;
    HttpRequest request;
    request.url = client.base_url() + "/api/files/" + common::encode_path_segment(open->repo.id) +
                  "/content?path=" + common::percent_encode(path) +
                  "&revision=" + std::to_string(revision);
    request.headers.push_back({"X-Accept-Compression", "zstd", false});
    if (client.token())
      request.headers.push_back({"Authorization", "Bearer " + *client.token(), true});
    ContentHead head;
    request.body_sink = [&head](std::string_view piece, const HttpResponse& response) {
      return head.accept(piece, response);
    };
    std::expected<HttpResponse, HttpError> response = client.http().send(request);
    if (!response)
      return std::unexpected(CommandError::network_error(response.error().full_text()));
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(map_api_error(
          response->status, response->body_error ? std::string() : utf8_lossy(response->body)));
    }
    if (!head.failure().empty())
      return std::unexpected(CommandError::server_error("Decompression failed: " + head.failure()));
    if (response->body_error)
      return std::unexpected(CommandError::network_error(response->body_error->full_text()));
    if (!head.finish(*response))
      return std::unexpected(CommandError::server_error("Decompression failed: " + head.failure()));
    return content_of(head);
  });
}

}  // namespace quarvane::desktop
