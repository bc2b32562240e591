// The loopback endpoint for the editor plugin: plain HTTP on 127.0.0.1, on
// a port the system picks, with three routes, each answering every method:
//
//   /health                 "ok", no token
//   /local/snapshot-synced  the plugin's own syncs (snapshot_synced.h)
//   /api/...                relayed to the server (local_api_proxy.h)
//
// Anything else is 404 with an empty body. Served with Boost.Beast on the
// runtime's workers: Beast takes any method token (cpp-httplib refuses
// extension methods) and keeps header lines in their order and case.
//
// local_api_serve binds, writes the manifest (then again with the accounts
// signed in), starts accepting and answers the running endpoint, whose
// stop() closes the listener and every open connection and withdraws the
// manifest.
#ifndef QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_SERVER_H_
#define QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_SERVER_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/runtime.h"
#include "desktop/local_api/local_api_manifest.h"

namespace quarvane::desktop {

// The relayed transfers' own threads: a few plugin downloads at once, each
// holding one thread while it streams.
inline constexpr std::size_t kUpstreamThreads = 8;

class LocalApiServer {
 public:
  struct Rep;
  explicit LocalApiServer(std::shared_ptr<Rep> rep) : rep_(std::move(rep)) {}
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  std::uint16_t port() const;
  // Ends serving: the listener and the open connections close, the manifest
  // is withdrawn. Idempotent.
  void stop();

 private:
  std::shared_ptr<Rep> rep_;
};

// The token: the 16 bytes of each of two fresh version-4 UUIDs, as 64
// lower-case hexadecimal digits.
std::string make_local_api_token();

// Starts the endpoint; fails with the bind's or the manifest's error, in
// which case nothing is served. `runtime` and `manifest` outlive the result.
asio::awaitable<std::expected<std::unique_ptr<LocalApiServer>, std::string>> local_api_serve(
    SharedAppState state, std::shared_ptr<LocalApiManifest> manifest, Runtime& runtime);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_LOCAL_API_SERVER_H_
