// get_dismissed_paths and set_dismissed_paths: the web interface's list,
// kept as it is given in the workspace's dismissed.json.
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/file_commands.h"
#include "workspace/dismissed.h"

namespace quarvane::desktop {
namespace {

asio::awaitable<CommandResult<std::filesystem::path>> open_folder(const CommandContext& ctx) {
  auto state = co_await ctx.state->read();
  if (!state->current_repo)
    co_return std::unexpected(CommandError::repository_not_found("No repository open"));
  co_return std::filesystem::path(state->current_repo->local_path);
}

}  // namespace

asio::awaitable<CommandResult<std::vector<std::string>>> get_dismissed_paths(CommandContext ctx) {
  CommandResult<std::filesystem::path> root = co_await open_folder(ctx);
  if (!root)
    co_return std::unexpected(std::move(root.error()));
  co_return co_await ctx.run_blocking([&] { return workspace::load_dismissed(*root); });
}

asio::awaitable<CommandResult<void>> set_dismissed_paths(CommandContext ctx,
                                                         std::vector<std::string> paths) {
  CommandResult<std::filesystem::path> root = co_await open_folder(ctx);
  if (!root)
    co_return std::unexpected(std::move(root.error()));
  // A failed write is logged by the save and not the web interface's to handle.
  // Two saves at once would share one temporary file name: one at a time.
  co_await ctx.run_blocking([&] {
    std::lock_guard records(workspace_records_lock());
    workspace::save_dismissed(*root, paths);
  });
  co_return CommandResult<void>{};
}

}  // namespace quarvane::desktop
