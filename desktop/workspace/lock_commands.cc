// The lock commands: the open repository's locks, and giving one back. They
// touch no workspace file: a released lock's file stays writable and in the
// checkout records (reverting it is what makes it read-only again).
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/open_workspace_client.h"

namespace quarvane::desktop {

asio::awaitable<CommandResult<std::vector<LockEntry>>> get_locks(CommandContext ctx) {
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, true);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  co_return co_await ctx.run_blocking(
      [&] { return open->client.get_locks(open->workspace.id, open->user_id); });
}

asio::awaitable<CommandResult<void>> release_lock(CommandContext ctx, std::string path) {
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, true);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  co_return co_await ctx.run_blocking(
      [&] { return open->client.release_locks(open->workspace.id, {path}); });
}

}  // namespace quarvane::desktop
