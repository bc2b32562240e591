/*
 * Gathers, under one read lock, the open workspace, a client for its server and the signed-in
 * user, and hands them out by value, so a command can make its network call with the lock
 * released. A missing sign-in, workspace or session on that server ends in an error before a
 * client is built. A separate helper checks paths against the workspace root.
 */
#include "desktop/workspace/open_workspace_client.h"

#include "desktop/workspace/server_session.h"
#include "desktop/workspace/workspace_commands.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {

asio::awaitable<CommandResult<OpenWorkspaceClient>> open_workspace_client(const CommandContext& ctx,
                                                                          bool renew) {
  if (renew) {
    // Runs before the read lock so that the lookup below sees the state this leaves. Its client is
    // discarded: the one returned is built for the workspace's own server.
    CommandResult<ApiClient> renewed = co_await ctx.repo_client();
    if (!renewed)
      co_return std::unexpected(std::move(renewed.error()));
  }
  auto state = co_await ctx.state->read();
  if (!state->is_authenticated())
    co_return std::unexpected(CommandError::not_authenticated());
  if (!state->current_repo)
    co_return std::unexpected(CommandError::repository_not_found("No repository open"));
  const Repository& workspace = *state->current_repo;
  std::optional<ServerSession> session =
      session_on_server(*state, workspace.server_url, workspace.account_key);
  if (!session)
    co_return std::unexpected(CommandError::not_authenticated());
  CommandResult<ApiClient> client = client_for(*state, workspace.server_url, *session);
  if (!client)
    co_return std::unexpected(std::move(client.error()));
  std::optional<std::string> username;
  std::optional<std::string> user_id;
  if (state->current_user) {
    username = state->current_user->username;
    user_id = state->current_user->id;
  }
  co_return OpenWorkspaceClient{workspace, std::move(*client), std::move(username),
                                std::move(user_id)};
}

CommandResult<void> check_workspace_paths(const std::string& root,
                                          const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Only the outcome is used, not the joined path; an empty list passes.
    if (auto joined = workspace::safe_join(root, path); !joined)
      return std::unexpected(command_error_of(joined.error()));
  }
  return {};
}

}  // namespace quarvane::desktop
