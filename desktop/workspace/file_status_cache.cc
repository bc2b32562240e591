// get_file_status: the server's status of chosen files, remembered in the
// open workspace's cache until the workspace or the account changes.
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/workspace_client.h"
#include "json/json.h"

namespace quarvane::desktop {

std::string file_status_cache_key(std::string_view path) {
  return "file_status:" + std::string(path);
}

asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> get_file_status(
    CommandContext ctx, std::vector<std::string> paths) {
  CommandResult<WorkspaceClient> open = co_await workspace_client(ctx);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  CommandResult<std::vector<LocalFileEntry>> status =
      co_await ctx.run_blocking([&] { return open->client.file_status(open->repo.id, paths); });
  if (!status)
    co_return std::unexpected(std::move(status.error()));
  {
    auto state = co_await ctx.state->write();
    // The answer belongs to the workspace it was asked for; one opened
    // meanwhile starts with an empty cache.
    if (state->current_repo && state->current_repo->workspace_id == open->repo.workspace_id) {
      for (const LocalFileEntry& entry : *status)
        state->workspace_cache[file_status_cache_key(entry.path)] = json::to_json_value(entry);
    }
  }
  co_return std::move(*status);
}

}  // namespace quarvane::desktop
