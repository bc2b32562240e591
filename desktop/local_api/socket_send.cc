/*
 * Sends up to four pieces as one gathered message and repeats with whatever the socket did not
 * take. A full socket is waited on with poll, and the time limit starts anew at each wait, so it
 * bounds a pause and not the whole transfer.
 */
#include "desktop/local_api/socket_send.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace quarvane::desktop {

bool send_all(int socket, std::chrono::seconds stall, std::span<const std::string_view> parts) {
  std::array<iovec, 4> vectors{};
  std::size_t count = 0;
  for (std::string_view part : parts) {
    if (!part.empty() && count < vectors.size())
      vectors[count++] = iovec{const_cast<char*>(part.data()), part.size()};
  }
  iovec* next = vectors.data();
  // Clamped because poll takes an int; 30 seconds become 30000.
  const int stall_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      std::chrono::milliseconds(stall).count(), std::numeric_limits<int>::max()));
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    // MSG_DONTWAIT makes even a blocking socket return when full, leaving the wait to poll and its
    // limit. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
      pollfd room{socket, POLLOUT, 0};
      int ready = ::poll(&room, 1, stall_ms);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return false;
      continue;
    }
    auto left = static_cast<std::size_t>(sent);
    // Steps past finished pieces, then trims the partly sent one. With pieces of 10 and 20 bytes
    // and 14 sent, the second resumes at offset 4 with 16 left.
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
  return true;
}

}  // namespace quarvane::desktop
