// The folder of the active workspace, the starting point of every Unreal
// command. It needs no signed-in account.
#ifndef QUARVANE_DESKTOP_UNREAL_WORKSPACE_ROOT_H_
#define QUARVANE_DESKTOP_UNREAL_WORKSPACE_ROOT_H_

#include <filesystem>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"

namespace quarvane::desktop {

// REPO_NOT_FOUND "No repository open" without an active workspace.
asio::awaitable<CommandResult<std::filesystem::path>> open_workspace_root(SharedAppState state);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_WORKSPACE_ROOT_H_
