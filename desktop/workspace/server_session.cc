/*
 * Chooses the session whose token fits a server and builds the client that carries it. Servers are
 * compared by parsed origin, so two URLs that differ only in their path still match.
 * session_on_server builds on active_server_session and returns a copy, which client_for then
 * turns into a client. All of it reads AppState without locking, so the caller keeps the state
 * steady during the call.
 */
#include "desktop/workspace/server_session.h"

#include "desktop/core/gatekeepers.h"
#include "desktop/core/session_token.h"
#include "desktop/net/server_origin.h"

namespace quarvane::desktop {

bool same_server(std::string_view a, std::string_view b) {
  std::optional<ServerOrigin> left = server_origin(a);
  std::optional<ServerOrigin> right = server_origin(b);
  if (!left || !right)
    return false;  // a text that is no URL names no server a token may go to
  return *left == *right;
}

std::optional<ServerSession> active_server_session(const AppState& state) {
  if (!state.token)
    return std::nullopt;
  // An active account without an entry in `sessions` is no error: control falls through to the
  // default server below.
  if (state.active_account) {
    auto it = state.sessions.find(*state.active_account);
    if (it != state.sessions.end())
      return ServerSession{it->second.server_url, *state.token, it->second.username, it->first};
  }
  std::string user =
      state.current_user ? state.current_user->username : state.config.default_username;
  return ServerSession{state.config.default_server_url, *state.token, std::move(user), {}};
}

std::optional<ServerSession> session_on_server(const AppState& state, std::string_view server_url,
                                               std::string_view preferred) {
  auto of = [](const std::string& key, const AccountSession& s) {
    return ServerSession{s.server_url, s.token, s.username, key};
  };
  // A preferred account that is unknown or on another server is passed over, and the search goes
  // on.
  if (!preferred.empty()) {
    auto it = state.sessions.find(std::string(preferred));
    if (it != state.sessions.end() && same_server(it->second.server_url, server_url))
      return of(it->first, it->second);
  }
  if (auto active = active_server_session(state);
      active && same_server(active->server_url, server_url))
    return active;
  // Here the entry's own token is used, whereas the active session carries `state.token`.
  for (const auto& [key, session] : state.sessions) {
    if (same_server(session.server_url, server_url))
      return of(key, session);
  }
  return std::nullopt;
}

CommandResult<ApiClient> client_for(const AppState& state, std::string_view base_url,
                                    const ServerSession& session) {
  // Checked before anything else, so a refused URL never gets a client holding the token.
  if (CommandResult<void> allowed = check_bearer_destination(base_url); !allowed)
    return std::unexpected(std::move(allowed.error()));
  CommandResult<HttpClient> http = shared_client(state);
  if (!http)
    return std::unexpected(std::move(http.error()));
  ApiClient client(base_url, std::move(*http));
  client.set_token(session.token);
  return client;
}

}  // namespace quarvane::desktop
