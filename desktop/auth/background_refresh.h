// The background token refresh: one task per process that keeps every
// signed-in session alive, not only the active one. The first pass runs 300
// seconds after start; each later pass 43,200 seconds after the previous one
// ended. A pass renews every session whose token expires within 604,800
// seconds, one request at a time, each sent to that session's own server.
#ifndef QUARVANE_DESKTOP_AUTH_BACKGROUND_REFRESH_H_
#define QUARVANE_DESKTOP_AUTH_BACKGROUND_REFRESH_H_

#include <chrono>

#include "desktop/core/auth_services.h"
#include "desktop/core/command_context.h"

namespace quarvane::desktop {

inline constexpr std::chrono::seconds kBackgroundFirstPass{300};
inline constexpr std::chrono::seconds kBackgroundPause{43200};
inline constexpr std::int64_t kBackgroundWindowSeconds = 604800;

// One pass over a copy of the session map.
asio::awaitable<void> background_refresh_pass(CommandContext ctx);

// Runs passes until the context's clock cancels its waits (the program
// itself never does; tests and shutdown call services.clock->cancel_all()).
asio::awaitable<void> background_token_refresh(CommandContext ctx);

// Starts background_token_refresh detached on the context's runtime.
void start_background_token_refresh(const CommandContext& ctx);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_AUTH_BACKGROUND_REFRESH_H_
