// A streamed reply written onto the plugin's connection by the thread that
// runs the relayed transfer, while the connection's task waits and leaves
// the socket alone: each piece goes out from the transport's own buffer as
// it arrives, with no copy and no hand-over to another thread, and a plugin
// that reads slowly blocks the transfer, which then slows the server.
//
// The head waits for the first piece of the body (or the end), so a small
// reply leaves in one write. The body is framed by the Content-Length given,
// else chunked. Used by one thread at a time.
#ifndef QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_
#define QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/local_api/request_checks.h"

namespace quarvane::desktop {

// The head of a reply as it goes on the wire; fails (with the reason) when
// the status or a header cannot be sent. `content_length` frames the body,
// else it is chunked when it has one.
std::expected<std::string, std::string> serialized_reply_head(
    unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
    bool has_body, bool keep_alive);

class SocketReplyWriter {
 public:
  // `socket` is a connected stream socket this writer does
  // not own. A write that cannot move a byte for `stall` fails.
  SocketReplyWriter(int socket, std::chrono::seconds stall) : socket_(socket), stall_(stall) {}

  // Takes the head; nothing is written yet. `has_body` false: the head is
  // all there is (HEAD, 204, 304) and pieces are dropped.
  void start(std::string head, bool chunked, bool has_body);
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
  std::string head_;  // until it has gone out
  std::string held_;  // small pieces waiting for more
  bool started_ = false;
  bool chunked_ = false;
  bool has_body_ = true;
  bool failed_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SOCKET_REPLY_WRITER_H_
