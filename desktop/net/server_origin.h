// Which server a URL reaches: its scheme, host and port. A session's bearer
// token goes only to the origin it was issued by, and never over plain http
// except to this machine, where nothing crosses a network.
#ifndef QUARVANE_DESKTOP_NET_SERVER_ORIGIN_H_
#define QUARVANE_DESKTOP_NET_SERVER_ORIGIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::desktop {

struct ServerOrigin {
  std::string scheme;      // "https" or "http"
  std::string host;        // in the pin store's key form (canonical_host)
  std::uint16_t port = 0;  // the scheme's default when the URL gives none

  bool operator==(const ServerOrigin&) const = default;
};

// The origin of an absolute http or https URL; nothing for any other text
// (no scheme, another scheme, no host).
std::optional<ServerOrigin> server_origin(std::string_view url);

// "localhost", an address of 127.0.0.0/8 or [::1] (in key form).
bool is_loopback_host(std::string_view host);

// https anywhere; http only to a loopback host.
bool may_carry_bearer(const ServerOrigin& origin);

// Whether a URL names a user or a password before its host
// ("https://trusted.example@10.0.0.9"): such an address reads as one server
// and reaches another, so nothing signs in to, pins or asks it.
bool carries_user_info(std::string_view url);

// What a command that takes a server address answers such an address with.
inline constexpr std::string_view kUserInfoRefused =
    "a server address must not name a user or password before its host (\"name@host\"); give "
    "the server's host alone";

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_SERVER_ORIGIN_H_
