// CommandContext: what every command gets besides its arguments. It carries
// the shared state, the event sink, the runtime and the services (credential
// store, clock, accounts hook), and from them hands a command its server
// client in one call:
//
//   CommandResult<ApiClient> api = co_await ctx.repo_client();
//   if (!api) co_return std::unexpected(std::move(api.error()));
//   auto board = co_await ctx.run_blocking([&] { return api->request_list<Task>("GET", path); });
//
// The three client calls are the gatekeepers of desktop/core/gatekeepers.h:
// each renews the active token when it is about to expire, then returns a
// client bound to the session whose server it talks to, or the error that
// stops the command. None holds the state's lock once it returns.
//
// Cheap to copy; copies share the state, the sink and the services. Safe to
// use from any of the runtime's threads.
#ifndef QUARVANE_DESKTOP_CORE_COMMAND_CONTEXT_H_
#define QUARVANE_DESKTOP_CORE_COMMAND_CONTEXT_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/auth_services.h"
#include "desktop/core/events.h"
#include "desktop/core/runtime.h"
#include "desktop/net/command_error.h"

namespace quarvane::desktop {

struct CommandContext {
  SharedAppState state;
  std::shared_ptr<EventSink> events;
  Runtime* runtime = nullptr;
  // The program's are the system's (the dispatcher fills them in when a
  // context comes without); tests hand in an in-memory store and a clock.
  AuthServices services;

  // Runs `fn` on the runtime's blocking pool (file system, credential store,
  // a server request), or in place when there is no runtime.
  template <typename Fn>
  asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(Fn fn) const {
    if (runtime != nullptr)
      co_return co_await runtime->run_blocking(std::move(fn));
    co_return fn();
  }

  // A client of the active session: NOT_AUTHENTICATED without a token.
  asio::awaitable<CommandResult<ApiClient>> client() const;
  // ... with an unexpired token and an open repository: REPO_NOT_FOUND "No
  // repository open" without one.
  asio::awaitable<CommandResult<ApiClient>> repo_client() const;
  // ... for a user whose role is "admin" or "project_admin": SERVER_ERROR
  // "Admin role required" otherwise.
  asio::awaitable<CommandResult<ApiClient>> admin_client() const;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_COMMAND_CONTEXT_H_
