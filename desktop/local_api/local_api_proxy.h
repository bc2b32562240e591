// "/api/*": the editor plugin's server requests, relayed to the server of
// the account it names (or the default server) with that account's bearer
// token, through the shared pinned client. The reply is streamed back as it
// arrives; only a commit the server accepted for a workspace on this
// machine is read whole, so its snapshot baselines are refreshed before the
// plugin sees the reply.
#ifndef QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_PROXY_H_
#define QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_PROXY_H_

#include <chrono>
#include <cstdint>

#include "desktop/core/asio.h"
#include "desktop/local_api/exchange.h"
#include "desktop/local_api/local_api_state.h"

namespace quarvane::desktop {

// Above the largest build chunk (32 MiB) a plugin uploads in one request.
inline constexpr std::uint64_t kProxyBodyLimit = 64 * 1024 * 1024;
// A transfer that moves nothing for this long ends; a long download that
// keeps moving is never cut.
inline constexpr std::chrono::seconds kUpstreamStall{120};

asio::awaitable<void> local_api_proxy(const LocalApiState& api, Exchange& exchange);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_PROXY_H_
