/*
 * Renews the tokens of signed-in accounts while the program runs. A loop sleeps, runs a pass and
 * sleeps again until the clock reports that a wait was cut short. Each pass copies the sessions,
 * client and folder under the read lock, then talks to the servers with no lock held. Because
 * state can change during a request, the write lock is taken afterwards and the account looked up
 * again before the new token is stored.
 */
#include "desktop/auth/background_refresh.h"

#include <vector>

#include "common/log.h"
#include "desktop/api/api_client.h"
#include "desktop/api/token_expiry.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"

namespace quarvane::desktop {

asio::awaitable<void> background_refresh_pass(CommandContext ctx) {
  const AuthServices& services = ctx.services;
  std::vector<AccountSession> sessions;
  std::optional<HttpClient> http;
  std::optional<std::filesystem::path> folder;
  {
    // The braces end the read lock before the first request. Iterating the live map across the
    // awaits below would expose the loop to sign-ins and sign-outs.
    auto state = co_await ctx.state->read();
    for (const auto& [key, session] : state->sessions)
      sessions.push_back(session);
    http = state->client;
    folder = state->config_folder;
  }
  if (!http)
    co_return;
  for (const AccountSession& session : sessions) {
    std::optional<std::int64_t> left = token_expiry(session.token, services.clock->now());
    // A token with no readable expiry is skipped. With 604800 seconds left it is skipped too, with
    // 604799 it is renewed.
    if (!left || *left >= kBackgroundWindowSeconds)
      continue;
    log::info(kAuthLogTarget, "Background refresh: token for '" + session.username +
                                  "' expires in " + std::to_string(*left / 3600) +
                                  "h, attempting refresh");
    ApiClient client(session.server_url, *http);
    client.set_token(session.token);
    CommandResult<std::string> renewed =
        co_await ctx.run_blocking([&] { return client.refresh_token(); });
    // One account's failure moves on to the next; its old token stays in place for a later pass.
    if (!renewed) {
      log::warn(kAuthLogTarget, "Background refresh failed for '" + session.username +
                                    "': " + renewed.error().debug_string());
      continue;
    }
    std::optional<SessionUser> user = user_from_token(*renewed, services.clock->now());
    if (!user) {
      // Nothing was stored, so nothing is reported as renewed.
      log::warn(kAuthLogTarget, "Background refresh: renewed token for '" + session.username +
                                    "' has unreadable claims, keeping the old one");
      continue;
    }
    auto state = co_await ctx.state->write();
    std::string key = account_key(session.server_url, session.username);
    if (!state->sessions.contains(key)) {
      log::info(kAuthLogTarget, "Background refresh: '" + session.username +
                                    "' signed out mid-refresh, discarding token");
      continue;
    }
    store_token(services, folder, session.server_url, session.username, *renewed);
    state->store_session(session.server_url, std::move(*user), *renewed);
    // The account may have stopped being the active one during the request, so only a still active
    // one is activated again, with its new token.
    if (state->active_account == key)
      state->activate_session(key);
    state.release();
    log::info(kAuthLogTarget, "Background refresh: token renewed for '" + session.username + "'");
  }
}

asio::awaitable<void> background_token_refresh(CommandContext ctx) {
  // The awaited results are held in a variable rather than tested in place:
  // g++ 12 miscompiles co_await inside a condition in this coroutine.
  bool keep_going = co_await ctx.services.clock->sleep_for(kBackgroundFirstPass);
  while (keep_going) {
    co_await background_refresh_pass(ctx);
    keep_going = co_await ctx.services.clock->sleep_for(kBackgroundPause);
  }
}

void start_background_token_refresh(const CommandContext& ctx) {
  // Without a runtime there is nothing to run the task on, so no refresh is started.
  if (ctx.runtime == nullptr)
    return;
  ctx.runtime->spawn(background_token_refresh(ctx));
}

}  // namespace quarvane::desktop
