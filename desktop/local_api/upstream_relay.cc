/*
 * Passes a server's reply from the transfer's callbacks straight to the plugin's socket, or keeps
 * it whole for the task. on_head picks one of the two ways and on_body follows that choice for
 * each piece. finish then settles whether a streamed reply is complete, stores the outcome and
 * wakes done(), even after a callback returned false.
 */
#include "desktop/local_api/upstream_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "desktop/local_api/request_checks.h"

namespace quarvane::desktop {

std::optional<std::uint64_t> content_length_of(const HttpResponse& head) {
  const std::string* text = head.header("content-length");
  if (text == nullptr)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be one number: "12, 12" stops at the comma and a value beyond 64 bits sets
  // ec, so both count as no length.
  if (ec != std::errc() || end != text->data() + text->size())
    return std::nullopt;
  return value;
}

bool reply_has_body(std::string_view method, int status) {
  return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

UpstreamRelay::UpstreamRelay(Reply reply)
    : reply_(std::move(reply)),
      closer_{reply_.socket},
      writer_(reply_.socket, reply_.stall, reply_.senders) {}

UpstreamRelay::~UpstreamRelay() = default;

UpstreamRelay::SocketCloser::~SocketCloser() {
  if (socket >= 0)
    ::close(socket);
}

void UpstreamRelay::abandon() {
  // The shutdown ends a blocked write but leaves the number in use; closing it is left to closer_,
  // after the writer is gone.
  abandoned_ = true;
  ::shutdown(reply_.socket, SHUT_RDWR);
}

bool UpstreamRelay::on_head(const HttpResponse& head) {
  if (abandoned_)
    return false;
  collecting_ = reply_.collect_accepted && head.status >= 200 && head.status <= 299;
  if (collecting_) {
    head_ = head;
    return true;
  }
  const std::optional<std::uint64_t> length = content_length_of(head);
  const bool has_body = reply_has_body(reply_.method, head.status);
  auto serialized =
      serialized_reply_head(static_cast<unsigned>(head.status), passed_reply_headers(head.headers),
                            length, has_body, reply_.keep_alive);
  if (!serialized) {
    head_fault_ = std::move(serialized.error());
    return false;
  }
  writer_.start(std::move(*serialized), length, has_body);
  body_left_ = length;
  return true;
}

bool UpstreamRelay::on_body(std::string_view piece) {
  if (abandoned_)
    return false;
  if (collecting_) {
    collected_.append(piece);
    return true;
  }
  // With 10 bytes announced, a piece of 4 leaves 6 and more is coming; a piece of 6 then leaves 0.
  // The cap keeps an overlong body from wrapping the unsigned count.
  bool more_coming = false;
  if (body_left_) {
    *body_left_ -= std::min<std::uint64_t>(*body_left_, piece.size());
    more_coming = *body_left_ > 0;
  }
  return writer_.write(piece, more_coming);
}

void UpstreamRelay::finish(Outcome outcome) {
  if (writer_.started()) {
    // A body that broke off still shows the plugin its head, then the cut.
    const bool whole = outcome && !outcome->body_error;
    complete_ = writer_.finish(whole) && whole;
  }
  outcome_ = std::move(outcome);
  finished_.notify_one();
}

asio::awaitable<void> UpstreamRelay::done() {
  co_await finished_.notified();
}

}  // namespace quarvane::desktop
