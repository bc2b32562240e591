#include "desktop/local_api/socket_reply_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quarvane::desktop {

namespace beast = boost::beast;
namespace http = boost::beast::http;

std::expected<std::string, std::string> serialized_reply_head(
    unsigned status, const HeaderList& headers, std::optional<std::uint64_t> content_length,
    bool has_body, bool keep_alive) {
  http::response<http::empty_body> response;
  std::string out;
  try {
    response.result(status);
    response.version(11);
    for (const auto& [name, value] : headers)
      response.insert(name, value);
    if (content_length)
      response.content_length(*content_length);
    else if (has_body)
      response.chunked(true);
    response.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer(response);
    serializer.split(true);
    beast::error_code ec;
    while (!ec && !serializer.is_header_done()) {
      serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto buffer : beast::buffers_range_ref(buffers))
          out.append(static_cast<const char*>(buffer.data()), buffer.size());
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

void SocketReplyWriter::start(std::string head, bool chunked, bool has_body) {
  head_ = std::move(head);
  chunked_ = chunked && has_body;
  has_body_ = has_body;
  started_ = true;
}

// Pieces of a body that goes on are held up to this much, so a fast
// download leaves in writes far larger than the transport's pieces.
constexpr std::size_t kHeldBytes = 256 * 1024;

bool SocketReplyWriter::write(std::string_view piece, bool more_coming) {
  if (failed_)
    return false;
  if (!has_body_ || piece.empty())
    return true;
  if (!chunked_) {
    if (more_coming && held_.size() + piece.size() < kHeldBytes) {
      held_.append(piece);
      return true;
    }
    const bool sent = send_all(head_, held_, piece, {});
    held_.clear();
    return sent;
  }
  const std::string size = fmt::format("{:x}\r\n", piece.size());
  return send_all(head_, size, piece, "\r\n");
}

bool SocketReplyWriter::finish(bool whole) {
  if (failed_)
    return false;
  const std::string_view last = chunked_ && whole ? "0\r\n\r\n" : "";
  const bool sent = send_all(head_, held_, last, {});
  held_.clear();
  return sent;
}

// Sends the parts in one gather write where the socket takes them, waiting
// for room otherwise. The head goes out with the first write and is then
// forgotten.
bool SocketReplyWriter::send_all(std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d) {
  std::array<iovec, 4> parts{};
  std::size_t count = 0;
  for (std::string_view part : {a, b, c, d}) {
    if (!part.empty())
      parts[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = parts.data();
  const int stall_ms = static_cast<int>(
      std::min<std::chrono::milliseconds::rep>(std::chrono::milliseconds(stall_).count(),
                                               std::numeric_limits<int>::max()));
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed_ = true;
        return false;
      }
      pollfd room{socket_, POLLOUT, 0};
      int ready = ::poll(&room, 1, stall_ms);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        failed_ = true;
        return false;
      }
      continue;
    }
    auto left = static_cast<std::size_t>(sent);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  head_.clear();
  return true;
}

}  // namespace quarvane::desktop
