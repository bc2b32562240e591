// Which local folder holds repository R for the account a loopback request
// speaks for. The state's tab and recent lists are searched under the
// caller's read lock; the account's stored configuration, the last resort,
// is read from disk after the caller has let the lock go.
#ifndef QUARVANE_DESKTOP_LOCAL_API_WORKSPACE_RESOLUTION_H_
#define QUARVANE_DESKTOP_LOCAL_API_WORKSPACE_RESOLUTION_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/app_state.h"

namespace quarvane::desktop {

struct WorkspaceQuery {
  std::string repo_id;
  std::optional<std::string> account_key;  // the named account, if any
  std::string server_url;                  // the account's server, else the default server
  std::string username;  // the named account's user name (its stored configuration)
};

// The open tabs, then the recent workspaces: by account key, then (for a
// named account) a record without one on the same server. None when no
// record matches.
std::optional<std::string> resolve_workspace_in_state(const AppState& state,
                                                      const WorkspaceQuery& query);

// The named account's stored configuration (`config_folder` or the user's
// own): its first recent repository of R on the same server. None without
// a named account, or when it cannot be read.
std::optional<std::string> resolve_workspace_in_account_config(
    const std::optional<std::filesystem::path>& config_folder, const WorkspaceQuery& query);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_WORKSPACE_RESOLUTION_H_
