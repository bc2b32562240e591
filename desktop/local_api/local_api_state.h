// What every loopback route gets: the endpoint token, the shared state, the
// runtime (for file work) and the relay's own thread pools, on which the
// blocking transfers to the server and their socket writes run, so a large
// download through the endpoint never takes a thread from the commands'
// blocking pool.
#ifndef QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_STATE_H_
#define QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_STATE_H_

#include <cstdint>
#include <string>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/runtime.h"
#include "desktop/local_api/log_targets.h"

namespace quarvane::desktop {

struct LocalApiState {
  std::string token;
  SharedAppState app;
  Runtime* runtime = nullptr;
  asio::thread_pool* upstream_pool = nullptr;
  // Writes a large relayed reply onto the plugin's socket beside its
  // transfer; as many threads as `upstream_pool`, so every transfer finds
  // one.
  asio::thread_pool* reply_senders = nullptr;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_STATE_H_
