/*
 * Builds the workspace, client and user id for a file command from the state, stopping at the
 * first check that fails. The coroutine form only adds the read lock and hands over to the plain
 * form, so both give the same errors in the same order.
 */
#include "desktop/workspace/workspace_client.h"

#include "desktop/workspace/server_session.h"

namespace quarvane::desktop {

CommandResult<WorkspaceClient> workspace_client(const AppState& state) {
  if (!state.is_authenticated())
    return std::unexpected(CommandError::not_authenticated());
  if (!state.current_repo)
    return std::unexpected(CommandError::repository_not_found("No repository open"));
  const Repository& repo = *state.current_repo;
  std::optional<ServerSession> session =
      session_on_server(state, repo.server_url, repo.account_key);
  if (!session)
    return std::unexpected(CommandError::not_authenticated());
  CommandResult<ApiClient> client = client_for(state, repo.server_url, *session);
  if (!client)
    return std::unexpected(std::move(client.error()));
  std::optional<std::string> user_id;
  // current_user stands in only for a session with an empty account key; otherwise an unknown key
  // leaves the id unset rather than borrowing another account's.
  if (auto it = state.sessions.find(session->account_key); it != state.sessions.end())
    user_id = it->second.user.id;
  else if (session->account_key.empty() && state.current_user)
    user_id = state.current_user->id;
  return WorkspaceClient{repo, std::move(*client), std::move(user_id)};
}

asio::awaitable<CommandResult<WorkspaceClient>> workspace_client(const CommandContext& ctx) {
  auto state = co_await ctx.state->read();
  co_return workspace_client(*state);
}

}  // namespace quarvane::desktop
