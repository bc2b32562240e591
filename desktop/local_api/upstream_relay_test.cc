// The relay's transfer side against a plugin at the other end of a socket
// pair: what reaches the plugin when a body is handed to the sender thread
// (larger than one write) or written by the transfer itself (smaller).
#include "desktop/local_api/upstream_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

// Everything the plugin's end receives until the relay closes its end.
std::string read_to_end(int socket) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(socket, buffer, sizeof buffer);
    if (n <= 0)
      return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Bytes that differ from one position to the next, so a piece out of order
// or sent twice shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return out;
}

HttpResponse head_of_length(std::uint64_t length) {
  HttpResponse head;
  head.status = 200;
  head.headers = {{"content-length", std::to_string(length)}, {"x-kind", "blob"}};
  return head;
}

UpstreamRelay::Outcome outcome(const HttpResponse& head, bool whole) {
  HttpResponse response = head;
  if (!whole)
    response.body_error = HttpError{HttpError::Kind::kBody, "connection cut", {}, {}};
  return response;
}

// A connected pair: the relay's end, which the relay closes, and the
// plugin's, closed here.
struct Connection {
  Connection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0); }
  ~Connection() { ::close(sockets[1]); }
  int plugin() const { return sockets[1]; }
  int sockets[2] = {-1, -1};
};

class LocalApiRelayTest : public ::testing::Test {
 protected:
  std::unique_ptr<UpstreamRelay> relay(const Connection& connection,
                                       std::chrono::seconds stall = std::chrono::seconds(120)) {
    return std::make_unique<UpstreamRelay>(
        UpstreamRelay::Reply{connection.sockets[0], "GET", true, false, stall, &senders_});
  }

  asio::thread_pool senders_{2};
};

TEST_F(LocalApiRelayTest, TheBodyReachesThePluginInOrderAndACutOneStaysCut) {
  struct Case {
    const char* name;
    std::size_t length;  // announced
    std::size_t sent;    // of it, before the end
    std::size_t piece;   // the transport's piece size
    bool whole;
  };
  constexpr std::size_t kHeld = SocketReplyWriter::kHeldBytes;
  const Case cases[] = {
      {"many times the ring", 9 * kHeld + 12345, 9 * kHeld + 12345, 16 * 1024 + 3, true},
      {"an exact number of writes", 4 * kHeld, 4 * kHeld, 16 * 1024, true},
      {"one piece larger than a write", 3 * kHeld, 3 * kHeld, kHeld + 1, true},
      {"cut midway", 8 * kHeld, 2 * kHeld + 7, 16 * 1024, false},
      {"cut before the body", 8 * kHeld, 0, 16 * 1024, false},
      {"smaller than one write", 1000, 1000, 300, true},
  };
  for (const Case& c : cases) {
    Connection connection;
    const std::string body = pattern(c.sent);
    const HttpResponse head = head_of_length(c.length);
    auto received = std::async(std::launch::async, read_to_end, connection.plugin());
    auto sender = relay(connection);
    ASSERT_TRUE(sender->on_head(head)) << c.name;
    for (std::size_t at = 0; at < body.size(); at += c.piece)
      ASSERT_TRUE(sender->on_body(std::string_view(body).substr(at, c.piece))) << c.name;
    sender->finish(outcome(head, c.whole));
    EXPECT_TRUE(sender->streamed()) << c.name;
    EXPECT_EQ(sender->complete(), c.whole) << c.name;
    sender.reset();
    const std::string wire = received.get();
    const std::size_t end_of_head = wire.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos) << c.name;
    const std::string_view got_head = std::string_view(wire).substr(0, end_of_head);
    EXPECT_TRUE(got_head.starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
    EXPECT_NE(got_head.find("Content-Length: " + std::to_string(c.length)), std::string::npos)
        << c.name;
    EXPECT_NE(got_head.find("x-kind: blob"), std::string::npos) << c.name;
    EXPECT_TRUE(wire.substr(end_of_head + 4) == body)
        << c.name << ": " << wire.size() - end_of_head - 4 << " body bytes of " << body.size();
  }
}

// A plugin that stops reading fails the transfer once the stall limit has
// passed with nothing taken, however many buffers stand between them.
TEST_F(LocalApiRelayTest, APluginThatStopsReadingFailsTheTransferAfterTheStall) {
  constexpr std::size_t kLength = 256u << 20;
  const HttpResponse head = head_of_length(kLength);
  Connection connection;
  auto sender = relay(connection, std::chrono::seconds(1));
  ASSERT_TRUE(sender->on_head(head));
  const std::string piece = pattern(64 * 1024);
  std::size_t written = 0;
  while (written < kLength && sender->on_body(piece))
    written += piece.size();
  EXPECT_LT(written, kLength) << "the writes never stalled";
  sender->finish(outcome(head, true));
  EXPECT_FALSE(sender->complete());
}

}  // namespace
}  // namespace quarvane::desktop
