/*
 * Keeps the active session, the open tabs and the recent workspaces consistent with each other and
 * with the saved configuration. A session is first stored under an account key and then activated
 * by that key, which copies its token and user into the active fields. Opening or closing a
 * workspace edits the lists in memory and ends in save_tab_state, which rebuilds the
 * configuration's tab fields and writes them out. Workspaces are matched by workspace id alone,
 * whichever account they belong to.
 */
#include "desktop/core/app_state.h"

#include <algorithm>

#include "common/log.h"
#include "desktop/api/token_expiry.h"
#include "desktop/net/log_targets.h"

namespace quarvane::desktop {

namespace {

bool same_workspace(const Repository& a, std::string_view workspace_id) {
  return a.workspace_id == workspace_id;
}

}  // namespace

AppState AppState::from_config(AppConfig config, std::shared_ptr<PinStore> pins) {
  AppState state;
  state.recent_repos = config.recent_repositories;
  state.config = std::move(config);
  // A null pins keeps the store made by the member initialiser, so pin_store is never null after
  // this.
  if (pins)
    state.pin_store = std::move(pins);
  return state;
}

std::string AppState::store_session(std::string_view server_url, SessionUser user,
                                    std::string token_text) {
  std::string key = account_key(server_url, user.username);
  // Braced initialisers run left to right, so the username is copied before user is moved away.
  AccountSession session{std::string(server_url), user.username, std::move(token_text),
                         std::move(user)};
  sessions.insert_or_assign(key, std::move(session));
  return key;
}

// Token and user are copies: storing a new session under the same key leaves the active token as
// it was until this runs again.
void AppState::activate_session(std::string_view key) {
  auto it = sessions.find(std::string(key));
  if (it == sessions.end())
    return;
  token = it->second.token;
  current_user = it->second.user;
  active_account = it->first;
}

void AppState::clear_active_session() {
  if (auto key = std::exchange(active_account, std::nullopt))
    sessions.erase(*key);
  token.reset();
  current_user.reset();
}

bool AppState::is_authenticated() const {
  return is_authenticated_at(std::chrono::system_clock::now());
}

bool AppState::is_authenticated_at(std::chrono::system_clock::time_point now) const {
  if (!token || !current_user)
    return false;
  // Zero left counts as expired, so a token whose expiry equals now is refused.
  auto left = token_expiry(*token, now);
  return !left || *left > 0;
}

void AppState::open_repository_state(Repository repo) {
  if (repo.account_key.empty() && active_account)
    repo.account_key = *active_account;

  auto known = std::find_if(recent_repos.begin(), recent_repos.end(), [&](const Repository& r) {
    return same_workspace(r, repo.workspace_id);
  });
  if (known != recent_repos.end()) {
    // The stored entry is the base, so its id and name survive. It is copied because erase_if
    // below invalidates known. No size check is needed, since one entry replaces at least one.
    Repository updated = *known;
    if (!repo.local_path.empty())
      updated.local_path = repo.local_path;
    updated.server_url = repo.server_url;
    updated.workspace_name = repo.workspace_name;
    updated.account_key = repo.account_key;
    std::erase_if(recent_repos,
                  [&](const Repository& r) { return same_workspace(r, repo.workspace_id); });
    recent_repos.insert(recent_repos.begin(), std::move(updated));
  } else {
    recent_repos.insert(recent_repos.begin(), repo);
    if (recent_repos.size() > kMaxRecentRepos)
      recent_repos.pop_back();
  }

  bool tab_open = std::any_of(open_tabs.begin(), open_tabs.end(), [&](const Repository& r) {
    return same_workspace(r, repo.workspace_id);
  });
  if (!tab_open) {
    // The new tab goes to the back, so an eleventh tab pushes out the first and never itself.
    open_tabs.push_back(repo);
    if (open_tabs.size() > kMaxOpenTabs)
      open_tabs.erase(open_tabs.begin());
  }

  config.recent_repositories = recent_repos;
  current_repo = std::move(repo);
  workspace_cache.clear();
  save_tab_state();
}

void AppState::close_repository_state(std::string_view workspace_id) {
  std::optional<std::string> noted;
  // The tab's account must be read before erase_if removes the tab, as it decides which tab may
  // take over.
  for (const auto& tab : open_tabs) {
    if (same_workspace(tab, workspace_id)) {
      noted = tab.account_key;
      break;
    }
  }
  std::erase_if(open_tabs, [&](const Repository& r) { return same_workspace(r, workspace_id); });
  if (current_repo && same_workspace(*current_repo, workspace_id)) {
    std::string key = noted.value_or("");
    current_repo.reset();
    // Searches backwards, so the last opened tab of the same account wins; with none, no workspace
    // is open.
    for (auto it = open_tabs.rbegin(); it != open_tabs.rend(); ++it) {
      if (it->account_key == key) {
        current_repo = *it;
        break;
      }
    }
    workspace_cache.clear();
  }
  save_tab_state();
}

void AppState::save_tab_state() {
  config.global_open_tabs.clear();
  for (const auto& tab : open_tabs)
    config.global_open_tabs.push_back({tab.workspace_id, tab.account_key});
  config.global_open_tabs.insert(config.global_open_tabs.end(), other_tabs.begin(),
                                 other_tabs.end());
  config.global_active_tab =
      current_repo ? std::optional<std::string>(current_repo->workspace_id) : std::nullopt;
  config.active_account = active_account;
  // With no active account this is empty, and then only tabs without an account reach
  // open_tab_ids.
  std::string active = active_account.value_or("");
  config.open_tab_ids.clear();
  for (const auto& tab : open_tabs) {
    if (tab.account_key.empty() || tab.account_key == active)
      config.open_tab_ids.push_back(tab.workspace_id);
  }
  config.active_tab_id = config.global_active_tab;
  if (auto saved = save_config(); !saved) {
    log::warn(kStateLogTarget, "failed to save the tab state",
              {{"error", saved.error().display_text()}});
  }
}

CommandResult<AppState::OpenRepository> AppState::current_repository() const {
  if (!current_repo)
    return std::unexpected(CommandError::server_error("No repository open"));
  return OpenRepository{current_repo->local_path, current_repo->workspace_id};
}

CommandResult<void> AppState::save_config() const {
  if (config_folder)
    return save_app_config_in(*config_folder, config);
  return save_app_config(config);
}

}  // namespace quarvane::desktop
