// Which signed-in session may talk to a given server. A token goes only to
// the server that issued it: a workspace, a tab or a repository list on one
// server is never asked for with the token of another, and never over plain
// http except to this machine.
#ifndef QUARVANE_DESKTOP_WORKSPACE_SERVER_SESSION_H_
#define QUARVANE_DESKTOP_WORKSPACE_SERVER_SESSION_H_

#include <optional>
#include <string>
#include <string_view>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"

namespace quarvane::desktop {

struct ServerSession {
  std::string server_url;  // the session's own, as given at sign-in
  std::string token;
  std::string username;
  std::string account_key;  // empty for a token without a session entry
};

// Same scheme, host and port.
bool same_server(std::string_view a, std::string_view b);

// The active session with its own server; a token without a session entry
// belongs to the configured default server. Nothing when not signed in.
std::optional<ServerSession> active_server_session(const AppState& state);

// A signed-in session on `server_url`'s server: the `preferred` account's
// when it is there, else the active one's, else the first. Nothing when no
// signed-in account is on that server.
std::optional<ServerSession> session_on_server(const AppState& state, std::string_view server_url,
                                               std::string_view preferred = {});

// A client on `base_url` carrying the session's token. NETWORK_ERROR when the
// URL is no https URL (plain http only to this machine); NETWORK_ERROR
// without the shared client. REQUIRES: `base_url` is the session's server.
CommandResult<ApiClient> client_for(const AppState& state, std::string_view base_url,
                                    const ServerSession& session);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_SERVER_SESSION_H_
