/*
 * Decides which server a command may talk to and with which token, and renews that token shortly
 * before it expires. Each require_ function first awaits ensure_fresh_token, then reads the state
 * anew, makes its own checks and builds the client through issue_client. Both the renewal and
 * issue_client take their target from session_target, so the rule that ties a token to its server
 * lives in one place. The renewal copies what it needs under a read lock, sends its request with
 * no lock held, and checks the state again under the write lock before storing anything.
 */
#include "desktop/core/gatekeepers.h"

#include "common/log.h"
#include "desktop/api/token_expiry.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"
#include "desktop/net/server_origin.h"

namespace quarvane::desktop {

namespace {

// `base` is where requests go, while session.server_url is kept for the credential entry; the two
// can differ in spelling or path and still be the same server.
SessionTarget target_of(const std::string& base, const std::string& key,
                        const AccountSession& session) {
  return {base, session.token, key, session.server_url, session.username};
}

// Same scheme, host and port: the same server, whatever the path or the
// letter case of the host. A text that is no URL matches only itself (and
// then carries no token, see check_bearer_destination).
bool same_server(std::string_view a, std::string_view b) {
  std::optional<ServerOrigin> left = server_origin(a);
  std::optional<ServerOrigin> right = server_origin(b);
  // Neither text is a URL, so they are compared as text without trailing slashes: "host//" equals
  // "host".
  if (!left && !right) {
    while (a.ends_with('/'))
      a.remove_suffix(1);
    while (b.ends_with('/'))
      b.remove_suffix(1);
    return a == b;
  }
  // When just one side parsed, an empty optional is compared with a filled one, which is unequal:
  // a URL does not match a text that is none.
  return left == right;
}

// The account the open repository was opened with: its accounts entry, or
// the user part of its account key; an entry from before accounts belonged
// to the one user of that time, the active one.
std::string repository_user(const AppState& state) {
  const std::string& key = state.current_repo ? state.current_repo->account_key : std::string();
  if (key.empty())
    return state.current_user ? state.current_user->username : state.config.default_username;
  // Keys are recomputed from each entry, so a match yields the user name as the configuration
  // spells it.
  for (const AccountEntry& entry : state.config.accounts) {
    if (account_key(entry.server_url, entry.username) == key)
      return entry.username;
  }
  // "other.example|bob" gives "bob". Without a '|', rfind returns npos, npos + 1 wraps to 0, and
  // the whole key is returned.
  return key.substr(key.rfind('|') + 1);
}

// Reads `state` without suspending, so the caller's read lock covers the whole choice of server
// and token.
CommandResult<ApiClient> issue_client(const AppState& state) {
  CommandResult<SessionTarget> target = session_target(state);
  if (!target)
    return std::unexpected(std::move(target.error()));
  CommandResult<HttpClient> http = shared_client(state);
  if (!http)
    return std::unexpected(std::move(http.error()));
  ApiClient client(target->base_url, std::move(*http));
  client.set_token(target->token);
  return client;
}

}  // namespace

CommandResult<void> check_bearer_destination(std::string_view base_url) {
  std::optional<ServerOrigin> origin = server_origin(base_url);
  if (!origin) {
    return std::unexpected(CommandError::network_error("Refusing to send the session token to '" +
                                                       std::string(base_url) +
                                                       "': not an https:// URL of a server"));
  }
  if (!may_carry_bearer(*origin)) {
    return std::unexpected(CommandError::network_error(
        "Refusing to send the session token over plain HTTP to non-localhost server '" +
        origin->host + "'. Use an https:// URL (enable TLS on the server)."));
  }
  return {};
}

CommandResult<SessionTarget> session_target(const AppState& state) {
  if (!state.token)
    return std::unexpected(CommandError::not_authenticated());
  // Stays null when no account is active, and also when the active key has no session.
  const AccountSession* active = nullptr;
  if (state.active_account) {
    auto it = state.sessions.find(*state.active_account);
    if (it != state.sessions.end())
      active = &it->second;
  }
  // The open repository's server comes first, then the active session's, then the configured
  // default.
  std::string base = state.current_repo ? state.current_repo->server_url : std::string();
  if (base.empty())
    base = active != nullptr ? active->server_url : state.config.default_server_url;

  std::optional<SessionTarget> target;
  if (active == nullptr) {
    // A token without a session entry: it belongs to the configured server.
    if (same_server(base, state.config.default_server_url) || !state.current_repo) {
      // The empty key tells ensure_fresh_token that there is no session entry to update, so it
      // renews the token in place.
      target = SessionTarget{base, *state.token, std::nullopt, base, state.config.default_username};
    }
  } else if (same_server(base, active->server_url)) {
    target = target_of(base, *state.active_account, *active);
    // The active token held in the state takes precedence over the copy in the session entry.
    target->token = *state.token;
  } else if (state.current_repo && !state.current_repo->account_key.empty()) {
    // The open repository belongs elsewhere: only its own account's token may go there.
    auto own = state.sessions.find(state.current_repo->account_key);
    // Finding the key is not enough: the session's server must also match in scheme, host and
    // port, or its token is withheld.
    if (own != state.sessions.end() && same_server(own->second.server_url, base))
      target = target_of(base, own->first, own->second);
  }
  if (!target)
    return std::unexpected(CommandError::account_reauth_required(base, repository_user(state)));
  // Checked after the choice, so every way of finding a target passes through it.
  if (auto allowed = check_bearer_destination(target->base_url); !allowed)
    return std::unexpected(std::move(allowed.error()));
  return std::move(*target);
}

asio::awaitable<void> ensure_fresh_token(const CommandContext& ctx) {
  const AuthServices& services = ctx.services;
  SessionTarget target;
  std::string default_username;
  std::optional<HttpClient> http;
  {
    auto state = co_await ctx.state->read();
    if (!state->token)
      co_return;
    // A refusal is dropped here because the gatekeeper calls session_target again and returns that
    // error to the command.
    CommandResult<SessionTarget> found = session_target(*state);
    if (!found)
      co_return;
    target = std::move(*found);
    default_username = state->config.default_username;
    // Copied out so the request can run after this block ends and releases the read lock.
    http = state->client;
  }
  if (default_username.empty() || target.base_url.empty() || !http)
    co_return;
  // A token whose expiry can't be read is left alone. With 1800 seconds left nothing happens; with
  // 1799 the renewal starts.
  std::optional<std::int64_t> left = token_expiry(target.token, services.clock->now());
  if (!left || *left >= kProactiveRenewalSeconds)
    co_return;

  ApiClient client(target.base_url, *http);
  client.set_token(target.token);
  // The lambda borrows `client`, which lives in this coroutine's frame and outlasts the awaited
  // call.
  CommandResult<std::string> renewed =
      co_await ctx.run_blocking([&] { return client.refresh_token(); });
  if (!renewed) {
    log::debug(kHelpersLogTarget, "Proactive refresh skipped (will surface on next call): " +
                                      renewed.error().debug_string());
    co_return;
  }
  // A renewed token that yields no user is discarded before any state changes.
  std::optional<SessionUser> user = user_from_token(*renewed, services.clock->now());
  if (!user)
    co_return;

  // persist_refreshed_token
  auto state = co_await ctx.state->write();
  // The state may have changed during the request, so the session is looked up afresh. Without a
  // key, one is built from the server and the renewed token's user.
  std::string key = target.key.value_or(account_key(target.base_url, user->username));
  auto it = state->sessions.find(key);
  if (it == state->sessions.end()) {
    if (!target.key) {
      // A token without a session entry: renew it in place.
      if (state->token == target.token) {
        // Reached only if the token is still the one that was renewed, so a sign-in or sign-out
        // made meanwhile is not overwritten.
        state->token = *renewed;
        state->current_user = std::move(*user);
      }
      co_return;
    }
    log::info(kAuthLogTarget, "persist_refreshed_token: '" + default_username +
                                  "' signed out mid-refresh, discarding token");
    co_return;
  }
  // Taken from the session, not from target.base_url, so the credential goes under the session's
  // own server URL even when the repository spells it differently.
  std::string server_url = it->second.server_url;
  store_token(services, state->config_folder, server_url, it->second.username, *renewed);
  // The session is updated even if it is not the active one, as when the repository's own account
  // was renewed; the check below keeps that from switching accounts.
  state->store_session(server_url, std::move(*user), *renewed);
  if (state->active_account == key)
    state->activate_session(key);
}

asio::awaitable<CommandResult<ApiClient>> require_client(const CommandContext& ctx) {
  co_await ensure_fresh_token(ctx);
  auto state = co_await ctx.state->read();
  if (!state->token)
    co_return std::unexpected(CommandError::not_authenticated());
  co_return issue_client(*state);
}

asio::awaitable<CommandResult<ApiClient>> require_repo_client(const CommandContext& ctx) {
  co_await ensure_fresh_token(ctx);
  auto state = co_await ctx.state->read();
  // Since renewal can fail silently, this is where an expired token is refused; require_client
  // makes no such check.
  if (!state->is_authenticated_at(ctx.services.clock->now())) {
    co_return std::unexpected(CommandError::not_authenticated());
  }
  // Comes after the authentication check, so a signed-out user with no repository open gets
  // NOT_AUTHENTICATED.
  if (!state->current_repo)
    co_return std::unexpected(CommandError::repository_not_found("No repository open"));
  co_return issue_client(*state);
}

asio::awaitable<CommandResult<ApiClient>> require_admin_client(const CommandContext& ctx) {
  co_await ensure_fresh_token(ctx);
  auto state = co_await ctx.state->read();
  if (!state->current_user)
    co_return std::unexpected(CommandError::not_authenticated());
  // Refers into the locked state, so it must not be used after `state` is released.
  const std::string& role = state->current_user->role;
  if (role != "admin" && role != "project_admin") {
    co_return std::unexpected(CommandError::server_error("Admin role required"));
  }
  if (!state->token)
    co_return std::unexpected(CommandError::not_authenticated());
  co_return issue_client(*state);
}

}  // namespace quarvane::desktop
