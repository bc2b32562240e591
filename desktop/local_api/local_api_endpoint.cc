/*
 * Runs the loopback server as a task on the runtime while its owner may stop or be destroyed at
 * any moment. start() and stop() meet in a shared Holder: whichever takes its mutex second ends
 * the server, so a bind that finishes after stop() does not keep serving. The task and the
 * accounts hook hold what they need through shared pointers and never touch the endpoint object
 * itself.
 */
#include "desktop/local_api/local_api_endpoint.h"

#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/local_api/local_api_server.h"

namespace quarvane::desktop {

struct LocalApiEndpoint::Holder {
  std::mutex mu;
  bool stopped = false;
  std::unique_ptr<LocalApiServer> server;
};

LocalApiEndpoint::LocalApiEndpoint(std::optional<std::filesystem::path> folder)
    : manifest_(std::make_shared<LocalApiManifest>(std::move(folder))),
      holder_(std::make_shared<Holder>()) {}

LocalApiEndpoint::~LocalApiEndpoint() {
  stop();
}

std::function<void(const AppState&)> LocalApiEndpoint::accounts_hook() const {
  return [manifest = manifest_](const AppState& state) {
    rewrite_local_api_accounts(*manifest, state);
  };
}

void LocalApiEndpoint::start(SharedAppState state, Runtime& runtime,
                             std::function<void(bool)> started) {
  // The lambda captures nothing: its closure is gone once start() returns, while parameters live
  // on in the coroutine frame. The runtime goes by reference and has to outlive the task.
  auto task = [](SharedAppState state, std::shared_ptr<LocalApiManifest> manifest,
                 std::shared_ptr<Holder> holder, Runtime& runtime,
                 std::function<void(bool)> started) -> asio::awaitable<void> {
    auto served = co_await local_api_serve(std::move(state), manifest, runtime);
    if (!served) {
      log::error("quarvane_desktop", fmt::format("Local API failed to start: {}", served.error()));
    } else {
      std::lock_guard lock(holder->mu);
      if (holder->stopped)
        (*served)->stop();
      holder->server = std::move(*served);
    }
    // Reports whether the server was bound, which is true even when stop() came first and ended it
    // at once.
    if (started)
      started(served.has_value());
  };
  runtime.spawn(task(std::move(state), manifest_, holder_, runtime, std::move(started)));
}

void LocalApiEndpoint::stop() {
  std::lock_guard lock(holder_->mu);
  holder_->stopped = true;
  if (holder_->server)
    holder_->server->stop();
  manifest_->withdraw();
}

std::optional<std::uint16_t> LocalApiEndpoint::port() const {
  std::lock_guard lock(holder_->mu);
  if (!holder_->server)
    return std::nullopt;
  return holder_->server->port();
}

}  // namespace quarvane::desktop
