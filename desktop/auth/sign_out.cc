/*
 * Ends one account's session and moves the program to another account when the active one goes.
 * The stored token and the saved signed-in mark go first, then the in-memory session, its tabs and
 * the cache. What is left decides the last step: save the tabs of a still active account, switch
 * to another session, or clear the saved tab state.
 */
#include "desktop/auth/sign_out.h"

#include <algorithm>

#include "common/log.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"

namespace quarvane::desktop {

void switch_to_account(AppState& state, const std::string& key) {
  auto it = state.sessions.find(key);
  if (it == state.sessions.end())
    return;
  AccountSession session = it->second;
  // Replaces the whole configuration, so changes to the old one that must last have to be saved
  // before this; sign_out does so.
  state.config = load_scoped_config(state.config_folder, session.server_url, session.username);
  state.recent_repos = state.config.recent_repositories;
  state.activate_session(key);
  state.current_repo.reset();
  for (const Repository& tab : state.open_tabs) {
    if (tab.account_key == key) {
      state.current_repo = tab;
      break;
    }
  }
  state.workspace_cache.clear();
  state.save_tab_state();
}

void sign_out(AppState& state, const AuthServices& services, std::string_view key_view) {
  // A copy, because the view may point into the state, at active_account for one, whose string is
  // reset below.
  std::string key(key_view);
  if (auto it = state.sessions.find(key); it != state.sessions.end()) {
    delete_stored_token(services, it->second.server_url, it->second.username);
  }
  // With the bar, user 'ann' matches a key ending in '|ann' but not one ending in '|joann'.
  if (state.config.auth_username && key.ends_with("|" + *state.config.auth_username)) {
    state.config.auth_token.reset();
    state.config.auth_username.reset();
  }
  mark_account_signed_out(state.config.accounts, key);
  if (auto saved = state.save_config(); !saved) {
    log::error(kAccountsLogTarget,
               "sign_out(" + key +
                   "): failed to persist config - restart may auto-restore the session: " +
                   saved.error().display_text());
  }
  state.sessions.erase(key);
  if (state.active_account == key) {
    state.active_account.reset();
    state.token.reset();
    state.current_user.reset();
  }
  std::erase_if(state.open_tabs, [&](const Repository& r) { return r.account_key == key; });
  std::erase_if(state.other_tabs, [&](const GlobalTabEntry& t) { return t.account_key == key; });
  if (state.current_repo && state.current_repo->account_key == key)
    state.current_repo.reset();
  state.workspace_cache.clear();

  // Still set only when another account was active, as the block above resets it for this one.
  if (state.active_account) {
    state.save_tab_state();
  } else if (!state.sessions.empty()) {
    switch_to_account(state, state.sessions.begin()->first);
  } else {
    std::erase_if(state.config.global_open_tabs,
                  [&](const GlobalTabEntry& t) { return t.account_key == key; });
    state.config.global_active_tab.reset();
    state.config.active_account.reset();
    if (auto saved = state.save_config(); !saved) {
      log::error(kAccountsLogTarget, "sign_out(" + key + "): failed to persist the tab state: " +
                                         saved.error().display_text());
    }
  }
  if (services.accounts_changed)
    services.accounts_changed(state);
}

}  // namespace quarvane::desktop
