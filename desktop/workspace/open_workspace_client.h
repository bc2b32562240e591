// The open workspace with a client on its own server, for the file commands.
// The token is the signed-in session's on that server: a workspace of one
// server is never asked about with another server's token.
#ifndef QUARVANE_DESKTOP_WORKSPACE_OPEN_WORKSPACE_CLIENT_H_
#define QUARVANE_DESKTOP_WORKSPACE_OPEN_WORKSPACE_CLIENT_H_

#include <optional>
#include <string>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/core/app_config.h"
#include "desktop/core/command_context.h"

namespace quarvane::desktop {

struct OpenWorkspaceClient {
  Repository workspace;
  ApiClient client;
  std::optional<std::string> username;  // the signed-in user's, when set
  std::optional<std::string> user_id;
};

// Copies what the file commands need under the state's read lock.
// NOT_AUTHENTICATED when not signed in (or no session on the workspace's
// server), REPO_NOT_FOUND "No repository open" without an open workspace.
// With `renew`, a token about to expire is renewed first.
asio::awaitable<CommandResult<OpenWorkspaceClient>> open_workspace_client(const CommandContext& ctx,
                                                                          bool renew);

// INVALID_PATH with safe_join's text for the first path that would leave
// `root`; checked before anything is locked or recorded.
CommandResult<void> check_workspace_paths(const std::string& root,
                                          const std::vector<std::string>& paths);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_OPEN_WORKSPACE_CLIENT_H_
