/*
 * Carries one HTTP request and its reply over a connection whose stream, buffer and head parser
 * belong to the caller and must outlive the exchange. The body is read only when read_body is
 * called. A reply goes out either whole through reply, or in pieces through start_reply, then
 * write_body as often as needed, then finish_reply, which share `streamed_`. `keep_alive_` starts
 * from the request and afterwards only drops to false, after a failed transfer or when a reply
 * starts with the body unread. Each read or write first renews the stream's deadline.
 */
#include "desktop/local_api/exchange.h"

#include <fcntl.h>

#include <limits>

#include <boost/asio/redirect_error.hpp>

namespace quarvane::desktop {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

std::string text_of(beast::string_view text) {
  return std::string(text.data(), text.size());
}

}  // namespace

// The serializer refers to `response`, so the two live together in one heap object whose address
// stays the same when `streamed_` takes it over. Moving the response elsewhere would leave the
// serializer dangling.
struct Exchange::Streamed {
  http::response<http::buffer_body> response;
  std::optional<http::response_serializer<http::buffer_body>> serializer;
  bool has_body = true;
};

Exchange::Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   http::request_parser<http::empty_body>& head)
    : stream_(stream), buffer_(buffer), head_(head) {
  // Method, target and headers are copied into strings because read_body later moves the parser
  // they are read from.
  const auto& message = head.get();
  request_.method = text_of(message.method_string());
  request_.target = text_of(message.target());
  for (const auto& field : message)
    request_.headers.emplace_back(text_of(field.name_string()), text_of(field.value()));
  // A request without a body is complete once its head is, so read_body returns an empty string at
  // once and a reply can keep the connection.
  body_read_ = head.is_done();
  keep_alive_ = message.keep_alive();
}

Exchange::~Exchange() = default;

int Exchange::duplicate_socket() {
  // The caller owns the new descriptor and must close it; -1 means the duplication failed. Both
  // descriptors refer to the same socket.
  return ::fcntl(stream_.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
}

asio::awaitable<std::expected<std::string, BodyFault>> Exchange::read_body(std::uint64_t limit) {
  if (body_read_)
    co_return std::string();
  // Refused before any 100 Continue is sent, so a client waiting for one need not send the body. A
  // chunked body declares no length and is held to the limit by the parser below.
  if (auto length = head_.content_length(); length && *length > limit) {
    keep_alive_ = false;
    co_return std::unexpected(BodyFault{true, "body limit exceeded"});
  }
  beast::error_code ec;
  std::optional<std::string_view> expect = find_header(request_.headers, "expect");
  // Such a client may hold the body back until it sees this interim response, and the read below
  // would then wait for bytes that do not come.
  if (expect && equals_ignoring_case(*expect, "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    stream_.expires_after(kPluginStall);
    co_await http::async_write(stream_, go_on, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      keep_alive_ = false;
      co_return std::unexpected(BodyFault{false, ec.message()});
    }
  }
  // Takes over the parsed head, so `head_` must not be read from again.
  http::request_parser<http::string_body> parser(std::move(head_));
  parser.body_limit(limit);
  stream_.expires_after(kPluginStall);
  co_await http::async_read(stream_, buffer_, parser,
                            asio::redirect_error(asio::use_awaitable, ec));
  // Set on failure too, since the parser is used up either way; a second call returns an empty
  // string.
  body_read_ = true;
  if (ec) {
    keep_alive_ = false;
    co_return std::unexpected(BodyFault{ec == http::error::body_limit, ec.message()});
  }
  co_return std::move(parser.get().body());
}

asio::awaitable<void> Exchange::reply(unsigned status, std::string_view text, bool plain_text,
                                      const HeaderList& extra) {
  if (!body_read_)
    keep_alive_ = false;  // the body was never read: it cannot be skipped safely
  http::response<http::string_body> response;
  response.result(status);
  response.version(11);
  if (plain_text)
    response.set(http::field::content_type, "text/plain; charset=utf-8");
  for (const auto& [name, value] : extra)
    response.insert(name, value);
  response.body() = std::string(text);
  // Derives Content-Length from the body, so it has to follow the assignment above.
  response.prepare_payload();
  response.keep_alive(keep_alive_);
  beast::error_code ec;
  stream_.expires_after(kPluginStall);
  if (request_.method == "HEAD") {
    // The head says what a GET would carry; the body itself is not sent.
    http::response_serializer<http::string_body> serializer(response);
    co_await http::async_write_header(stream_, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(stream_, response, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec)
    keep_alive_ = false;
}

asio::awaitable<std::expected<void, std::string>> Exchange::start_reply(
    unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
    bool has_body) {
  auto streamed = std::make_unique<Streamed>();
  // Beast throws on some input, for instance a status above 999. Until then only the local object
  // has changed and nothing has been sent, so the caller can still answer with another reply.
  try {
    streamed->response.result(status);
    streamed->response.version(11);
    for (const auto& [name, value] : headers)
      streamed->response.insert(name, value);
    // A known length is announced even when no body follows, as in the answer to a HEAD request.
    // An unknown length is sent chunked, which marks the end of the body without closing the
    // connection.
    if (content_length)
      streamed->response.content_length(*content_length);
    else if (has_body)
      streamed->response.chunked(true);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  if (!body_read_)
    keep_alive_ = false;
  streamed->response.keep_alive(keep_alive_);
  streamed->has_body = has_body;
  streamed->serializer.emplace(streamed->response);
  streamed_ = std::move(streamed);
  beast::error_code ec;
  stream_.expires_after(kPluginStall);
  co_await http::async_write_header(stream_, *streamed_->serializer,
                                    asio::redirect_error(asio::use_awaitable, ec));
  // A write error is not returned: the result only says whether the head could be built, and the
  // broken connection shows in `keep_alive_`.
  if (ec)
    keep_alive_ = false;
  co_return std::expected<void, std::string>();
}

asio::awaitable<bool> Exchange::write_body(std::string_view piece) {
  // An empty piece is skipped because a zero-length chunk would mark the end of a chunked body.
  // The result is false only when no reply has been started.
  if (!streamed_ || !streamed_->has_body || piece.empty())
    co_return streamed_ != nullptr;
  auto& body = streamed_->response.body();
  // The bytes are not copied, so `piece` must stay valid until the write completes. The cast is
  // needed because the body type holds a non-const pointer, though the serializer only reads
  // through it.
  body.data = const_cast<char*>(piece.data());
  body.size = piece.size();
  body.more = true;
  beast::error_code ec;
  stream_.expires_after(kPluginStall);
  co_await http::async_write(stream_, *streamed_->serializer,
                             asio::redirect_error(asio::use_awaitable, ec));
  // With `more` set, need_buffer is the normal outcome: the piece is written and the serializer
  // wants the next one.
  if (ec && ec != http::error::need_buffer) {
    keep_alive_ = false;
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> Exchange::finish_reply() {
  if (!streamed_)
    co_return false;
  if (!streamed_->has_body)
    co_return true;
  // No data and `more` off tell the serializer that the body is over; for a chunked reply this
  // writes the final chunk, without which the client would keep waiting.
  auto& body = streamed_->response.body();
  body.data = nullptr;
  body.size = 0;
  body.more = false;
  beast::error_code ec;
  stream_.expires_after(kPluginStall);
  co_await http::async_write(stream_, *streamed_->serializer,
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec && ec != http::error::need_buffer) {
    keep_alive_ = false;
    co_return false;
  }
  co_return true;
}

}  // namespace quarvane::desktop
