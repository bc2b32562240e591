// One blocking gather write onto a connected stream socket, as the relay's
// writers make them: the parts leave in as few sendmsg calls as the socket
// takes, and a socket that takes no byte for the stall limit fails the write.
#ifndef QUARVANE_DESKTOP_LOCAL_API_SOCKET_SEND_H_
#define QUARVANE_DESKTOP_LOCAL_API_SOCKET_SEND_H_

#include <chrono>
#include <span>
#include <string_view>

namespace quarvane::desktop {

// True once every byte of `parts` (at most four; empty ones are skipped) has
// gone out; false when the socket failed or stalled.
bool send_all(int socket, std::chrono::seconds stall, std::span<const std::string_view> parts);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SOCKET_SEND_H_
