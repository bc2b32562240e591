// What a file command of the open workspace copies out of the state before it
// talks to the server: the workspace and a client on the workspace's own
// server, carrying the token of a session signed in there. The token of an
// account on another server never goes with it.
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_CLIENT_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_CLIENT_H_

#include <optional>
#include <string>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"
#include "desktop/core/command_context.h"

namespace quarvane::desktop {

struct WorkspaceClient {
  Repository repo;
  ApiClient client;
  // The signed-in user's id on that server, when the session knows it.
  std::optional<std::string> user_id;
};

// NOT_AUTHENTICATED when not signed in; REPO_NOT_FOUND "No repository open"
// without an open workspace; NOT_AUTHENTICATED when no account is signed in
// on the workspace's server. No token is renewed.
CommandResult<WorkspaceClient> workspace_client(const AppState& state);

// The same under the state's read lock, released before it returns.
asio::awaitable<CommandResult<WorkspaceClient>> workspace_client(const CommandContext& ctx);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_CLIENT_H_
