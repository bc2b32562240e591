/*
 * Finds a repository's local folder by walking lists of records in order, where the first match
 * ends a walk. The state lookup makes one walk by server when no account is named, and otherwise
 * up to two: by account key, then over records without a key. The configuration lookup loads the
 * account's stored settings and compares only id and server, whatever account key a record
 * carries.
 */
#include "desktop/local_api/workspace_resolution.h"

#include <functional>
#include <vector>

#include "desktop/core/app_config.h"

namespace quarvane::desktop {
namespace {

using Match = std::function<bool(const Repository&)>;

// The first match decides even when its folder is empty: a later matching record that has one is
// not tried.
std::optional<std::string> first_match(const AppState& state, const Match& match) {
  for (const std::vector<Repository>* list : {&state.open_tabs, &state.recent_repos}) {
    for (const Repository& repo : *list) {
      // A record without a folder names no workspace on this machine.
      if (match(repo))
        return repo.local_path.empty() ? std::nullopt : std::optional(repo.local_path);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_workspace_in_state(const AppState& state,
                                                      const WorkspaceQuery& query) {
  const std::string server = normalize_server_url(query.server_url);
  auto same_server = [&](const Repository& repo) {
    return normalize_server_url(repo.server_url) == server;
  };
  if (!query.account_key) {
    return first_match(state, [&](const Repository& repo) {
      return repo.id == query.repo_id && same_server(repo);
    });
  }
  // The server is not compared here, as the key already names the account. A record of its own
  // without a folder gives nothing too, so the second walk still runs.
  if (auto found = first_match(state, [&](const Repository& repo) {
        return repo.id == query.repo_id && repo.account_key == *query.account_key;
      }))
    return found;
  return first_match(state, [&](const Repository& repo) {
    // The empty key is required so that another account's folder on the same server is not handed
    // out.
    return repo.id == query.repo_id && repo.account_key.empty() && same_server(repo);
  });
}

std::optional<std::string> resolve_workspace_in_account_config(
    const std::optional<std::filesystem::path>& config_folder, const WorkspaceQuery& query) {
  if (!query.account_key)
    return std::nullopt;
  CommandResult<AppConfig> config =
      config_folder ? load_app_config_in(*config_folder, query.server_url, query.username)
                    : load_app_config(query.server_url, query.username);
  if (!config)
    return std::nullopt;
  const std::string server = normalize_server_url(query.server_url);
  for (const Repository& repo : config->recent_repositories) {
    if (repo.id == query.repo_id && normalize_server_url(repo.server_url) == server)
      return repo.local_path.empty() ? std::nullopt : std::optional(repo.local_path);
  }
  return std::nullopt;
}

}  // namespace quarvane::desktop
