/*
 * Serializes a reply head and then sends head and body along one of two routes chosen in start().
 * A large body of known length goes through the ring, which then owns the head; everything else is
 * written directly, with the head kept until the first send. Calls run start(), write() any number
 * of times, finish(), and a failure is remembered so that later writes are refused.
 */
#include "desktop/local_api/socket_reply_writer.h"

#include <fmt/format.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "desktop/local_api/socket_send.h"

namespace quarvane::desktop {

namespace beast = boost::beast;
namespace http = boost::beast::http;

std::expected<std::string, std::string> serialized_reply_head(
    unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
    bool has_body, bool keep_alive) {
  http::response<http::empty_body> response;
  std::string out;
  // Beast's setters report bad values by throwing, for example a status above 999; the catch turns
  // that into the error result.
  try {
    response.result(status);
    response.version(11);
    // insert() keeps repeated names, so two Set-Cookie headers both go out, where set() would
    // replace the first.
    for (const auto& [name, value] : headers)
      response.insert(name, value);
    if (content_length)
      response.content_length(*content_length);
    else if (has_body)
      response.chunked(true);
    response.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer(response);
    // Makes the serializer stop after the header, so the loop can end there and the body stays
    // with the writer.
    serializer.split(true);
    beast::error_code ec;
    while (!ec && !serializer.is_header_done()) {
      serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto buffer : beast::buffers_range_ref(buffers))
          out.append(static_cast<const char*>(buffer.data()), buffer.size());
        // Without consuming what was copied, the next round would produce the same bytes again.
        serializer.consume(beast::buffer_bytes(buffers));
      });
    }
    if (ec)
      return std::unexpected(ec.message());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

void SocketReplyWriter::start(std::string head, std::optional<std::uint64_t> content_length,
                              bool has_body) {
  chunked_ = !content_length && has_body;
  has_body_ = has_body;
  started_ = true;
  // A body of exactly 262144 bytes still takes the direct route; one byte more uses the ring.
  if (senders_ != nullptr && has_body && content_length && *content_length > kHeldBytes) {
    ring_.emplace(socket_, stall_, std::move(head), kHeldBytes);
    ring_->start(*senders_);
    return;
  }
  head_ = std::move(head);
}

bool SocketReplyWriter::write(std::string_view piece, bool more_coming) {
  if (failed_)
    return false;
  if (!has_body_ || piece.empty())
    return true;
  if (ring_) {
    failed_ = !ring_->write(piece);
    return !failed_;
  }
  if (!chunked_) {
    // With pieces of 100 KiB, the first two are held; the third would make 300 KiB, so all three
    // leave in one gather write, the third without being copied.
    if (more_coming && held_.size() + piece.size() < kHeldBytes) {
      held_.append(piece);
      return true;
    }
    const bool sent = send_all(head_, held_, piece, {});
    held_.clear();
    return sent;
  }
  // The chunk size is in hex: a piece of 26 bytes is preceded by "1a".
  const std::string size = fmt::format("{:x}\r\n", piece.size());
  return send_all(head_, size, piece, "\r\n");
}

bool SocketReplyWriter::finish(bool whole) {
  // The ring is finished even after a failed write, since its sender must end before the socket is
  // free.
  if (ring_) {
    // A cut body of known length shows as the connection closing early.
    failed_ = !ring_->finish() || failed_;
    return !failed_;
  }
  if (failed_)
    return false;
  // The zero-size chunk tells the plugin the body is complete, so it is left out for a cut one.
  const std::string_view last = chunked_ && whole ? "0\r\n\r\n" : "";
  const bool sent = send_all(head_, held_, last, {});
  held_.clear();
  return sent;
}

// The head goes out with the first write and is then forgotten.
bool SocketReplyWriter::send_all(std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d) {
  const std::string_view parts[] = {a, b, c, d};
  // Qualified because the member of the same name hides the free function.
  if (!quarvane::desktop::send_all(socket_, stall_, parts)) {
    failed_ = true;
    return false;
  }
  head_.clear();
  return true;
}

}  // namespace quarvane::desktop
