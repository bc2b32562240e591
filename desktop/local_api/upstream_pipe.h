// The hand-over between a relayed request's transfer, which blocks a thread
// of the relay's own pool, and the connection's task, which writes to the
// plugin: the reply's head, then its body in pieces, then the outcome. The
// transfer waits while a bounded amount is not yet taken, so a slow reader
// slows the server instead of filling memory.
//
// One transfer and one task per pipe; either may go first. Thread-safe.
#ifndef QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_PIPE_H_
#define QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_PIPE_H_

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"
#include "desktop/net/http_client.h"

namespace quarvane::desktop {

class UpstreamPipe {
 public:
  using Outcome = std::expected<HttpResponse, HttpError>;
  // What the task takes next: the head (once), body bytes, or the outcome
  // (last, once the body has been taken). `body` views the pipe's own
  // buffer and stays valid until the task's next call of next(): a relayed
  // download is then written out without copying each piece.
  struct Event {
    enum class Kind { kHead, kBody, kDone } kind = Kind::kDone;
    HttpResponse head;               // kHead: status and headers
    std::string_view body;           // kBody
    std::optional<Outcome> outcome;  // kDone
  };

  explicit UpstreamPipe(std::size_t budget = kDefaultBudget) : budget_(budget) {}

  // Transfer side. False once the task has gone (the transfer should stop).
  bool put_head(const HttpResponse& head);
  bool put_body(std::string_view piece);
  void put_outcome(Outcome outcome);

  // Task side.
  asio::awaitable<Event> next();
  // The task will take nothing more; a waiting transfer is released.
  void close();

  static constexpr std::size_t kDefaultBudget = 1 << 20;

 private:
  const std::size_t budget_;
  std::mutex mu_;
  std::condition_variable room_;
  WakeOneNotifier ready_;
  std::optional<HttpResponse> head_;
  // Two buffers that trade places, so a long stream reuses their memory
  // instead of touching fresh pages for every piece.
  std::string pending_;
  std::string taken_;
  std::optional<Outcome> outcome_;
  bool closed_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_PIPE_H_
