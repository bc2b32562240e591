/*
 * Resolves the open workspace's folder under the state's read lock and returns its own path,
 * usable after the lock is released.
 */
#include "desktop/unreal/workspace_root.h"

namespace quarvane::desktop {

asio::awaitable<CommandResult<std::filesystem::path>> open_workspace_root(SharedAppState state) {
  auto locked = co_await state->read();
  if (!locked->current_repo)
    co_return std::unexpected(CommandError::repository_not_found("No repository open"));
  co_return std::filesystem::path(locked->current_repo->local_path);
}

}  // namespace quarvane::desktop
