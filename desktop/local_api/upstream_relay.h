// One relayed request's transfer, which blocks a thread of the relay's own
// pool, and what it leaves the connection's task. The reply goes onto the
// plugin's socket from the transfer's side as it arrives (see
// SocketReplyWriter: from the transfer's thread, or for a large body of
// known length from a sender beside it), never through the task, which
// meanwhile only waits for the end; a plugin that reads slowly holds the
// transfer back instead of filling memory. A commit reply
// the task must see before the plugin does (a 2xx when `collect_accepted`)
// is instead kept whole for the task.
//
// The transfer side runs on one thread; the task reads the rest only after
// done() returns.
#ifndef QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_RELAY_H_
#define QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_RELAY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"
#include "desktop/local_api/socket_reply_writer.h"
#include "desktop/net/http_client.h"

namespace quarvane::desktop {

// The server's Content-Length, when it is one plain number.
std::optional<std::uint64_t> content_length_of(const HttpResponse& head);
// Whether a reply to `method` with `status` carries a body.
bool reply_has_body(std::string_view method, int status);

class UpstreamRelay {
 public:
  using Outcome = std::expected<HttpResponse, HttpError>;

  struct Reply {
    // A socket of its own on the plugin's connection (this relay closes
    // it), so the connection closing meanwhile never leaves the transfer
    // writing to a number reused by something else.
    int socket = -1;
    std::string method;
    bool keep_alive = true;
    bool collect_accepted = false;
    std::chrono::seconds stall{120};
    // Where the socket writes of a large body of known length run (see
    // SocketReplyWriter); null: on the transfer's thread.
    asio::thread_pool* senders = nullptr;
  };

  explicit UpstreamRelay(Reply reply);
  UpstreamRelay(const UpstreamRelay&) = delete;
  UpstreamRelay& operator=(const UpstreamRelay&) = delete;
  ~UpstreamRelay();

  // Transfer side: the head and body callbacks (false stops the transfer),
  // then the transfer's outcome, which completes the reply and wakes the
  // task.
  bool on_head(const HttpResponse& head);
  bool on_body(std::string_view piece);
  void finish(Outcome outcome);

  // Task side. The task will not wait any more (it is going away before
  // the transfer ended): the transfer stops at its next piece, and a write
  // waiting for the plugin fails at once.
  void abandon();
  asio::awaitable<void> done();

  Outcome& outcome() { return *outcome_; }
  // The head could not go out as the server sent it; nothing was written.
  const std::optional<std::string>& head_fault() const { return head_fault_; }
  // The reply went to the plugin from the transfer; `complete` false: it was
  // cut short, and the connection cannot carry another request.
  bool streamed() const { return writer_.started(); }
  bool complete() const { return complete_; }
  // A collected reply: its head, and its body in `collected`.
  bool collecting() const { return collecting_; }
  const HttpResponse& head() const { return head_; }
  std::string& collected() { return collected_; }

 private:
  // Closes the relay's socket once the writer, declared after it, is gone:
  // a writer with a sender thread waits for it when destroyed, so nothing
  // writes to the number once it is closed and maybe reused.
  struct SocketCloser {
    int socket;
    ~SocketCloser();
  };

  Reply reply_;
  SocketCloser closer_;
  SocketReplyWriter writer_;
  std::atomic<bool> abandoned_ = false;
  std::optional<std::string> head_fault_;
  bool collecting_ = false;
  bool complete_ = false;
  HttpResponse head_;
  std::optional<std::uint64_t> body_left_;  // of a body with a known length
  std::string collected_;
  std::optional<Outcome> outcome_;
  WakeOneNotifier finished_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_UPSTREAM_RELAY_H_
