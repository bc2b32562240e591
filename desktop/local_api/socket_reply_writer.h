// A streamed reply written onto the plugin's connection by the thread that
// runs the relayed transfer, while the connection's task waits and leaves
// the socket alone: a plugin that reads slowly blocks the transfer, which
// then slows the server. A body of known length larger than one write is
// handed to a SendRing, so its socket writes run on a sender thread beside
// the transfer; anything smaller goes out from the transfer's own thread
// with no hand-over, so a small reply costs no more than it did.
//
// The head waits for the first piece of the body (or the end), so a small
// reply leaves in one write. The body is framed by the Content-Length given,
// else chunked. Used by one thread at a time.
#ifndef QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_
#define QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/asio.h"
#include "desktop/local_api/request_checks.h"
#include "desktop/local_api/send_ring.h"

namespace quarvane::desktop {

// The head of a reply as it goes on the wire; fails (with the reason) when
// the status or a header cannot be sent. `content_length` frames the body,
// else it is chunked when it has one.
std::expected<std::string, std::string> serialized_reply_head(
    unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
    bool has_body, bool keep_alive);

class SocketReplyWriter {
 public:
  // Pieces of a body that goes on are held up to this much, so a fast
  // download leaves in writes far larger than the transport's pieces.
  static constexpr std::size_t kHeldBytes = 256 * 1024;

  // `socket` is a connected stream socket this writer does not own. A write
  // that cannot move a byte for `stall` fails. `senders` null: every write
  // is made by the caller's thread.
  SocketReplyWriter(int socket, std::chrono::seconds stall, asio::thread_pool* senders = nullptr)
      : socket_(socket), stall_(stall), senders_(senders) {}

  // Takes the head; nothing is written yet. Without `content_length` the
  // body is chunked. `has_body` false: the head is all there is (HEAD, 204,
  // 304) and pieces are dropped.
  void start(std::string head, std::optional<std::uint64_t> content_length, bool has_body);
  // False once a write failed; nothing more goes out then. `more_coming`:
  // the body is known to go on (its length is not reached), so a small
  // piece may wait to leave with the next ones, in fewer and larger writes.
  bool write(std::string_view piece, bool more_coming = false);
  // The head if still unsent; when the body is `whole`, the last chunk
  // too (chunked). A body cut short ends without it, so the plugin sees the
  // cut once the connection closes.
  bool finish(bool whole);

  bool started() const { return started_; }
  bool failed() const { return failed_; }

 private:
  bool send_all(std::string_view a, std::string_view b, std::string_view c, std::string_view d);

  int socket_;
  std::chrono::seconds stall_;
  asio::thread_pool* senders_;
  std::optional<SendRing> ring_;  // a large body of known length
  std::string head_;              // until it has gone out
  std::string held_;              // small pieces waiting for more
  bool started_ = false;
  bool chunked_ = false;
  bool has_body_ = true;
  bool failed_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_
