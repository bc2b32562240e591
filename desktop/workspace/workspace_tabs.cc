// get_open_tabs, switch_repository and restore_open_tabs.
#include <algorithm>
#include <map>

#include "common/log.h"
#include "desktop/core/session_token.h"
#include "desktop/workspace/log_targets.h"
#include "desktop/workspace/server_session.h"
#include "desktop/workspace/workspace_commands.h"
#include "desktop/workspace/workspace_files.h"

namespace quarvane::desktop {
namespace {

// Lists, switches and restores the open repository tabs, which live in the shared AppState beside
// the sessions and the active account. Listing holds the read lock and switching holds the write
// lock throughout. Restoring copies what it needs under the read lock, resolves it from disk and
// server with no lock held, then merges under the write lock. Switching and restoring both call
// change_account when the chosen tab belongs to another signed-in account, and only then set
// current_repo and save the tab state.
OpenTabsState tabs_of(const AppState& state) {
  return {state.open_tabs,
          state.current_repo ? std::optional<std::string>(state.current_repo->workspace_id)
                             : std::nullopt,
          state.active_account};
}

// The result points into open_tabs, so it is good only until that vector changes; callers search
// again after change_account.
Repository* open_tab(AppState& state, std::string_view workspace_id) {
  auto it = std::find_if(state.open_tabs.begin(), state.open_tabs.end(),
                         [&](const Repository& r) { return r.workspace_id == workspace_id; });
  return it == state.open_tabs.end() ? nullptr : &*it;
}

// Makes the account of `key` the active one with its own configuration.
// REQUIRES: `key` names a stored session.
void change_account(AppState& state, const std::string& key) {
  // The outgoing account's state; the switch goes on without it.
  if (auto saved = state.save_config(); !saved) {
    log::warn(kReposLogTarget, "failed to save the outgoing account's config",
              {{"error", saved.error().display_text()}});
  }
  // `at` throws for an unknown key, so callers check `sessions` first. The save above has to come
  // before the next line replaces `config`, or the outgoing account's unsaved settings would be
  // lost.
  const AccountSession& session = state.sessions.at(key);
  state.config = load_scoped_config(state.config_folder, session.server_url, session.username);
  state.recent_repos = state.config.recent_repositories;
  state.activate_session(key);
  state.workspace_cache.clear();
}

// An empty account key counts as the active account, whichever that is. With no account active,
// only tabs with an empty key match.
bool belongs_to_active(const Repository& tab, const AppState& state) {
  return tab.account_key.empty() || tab.account_key == state.active_account.value_or("");
}

// The id the listing gives the repository named `name`; nothing when none.
std::optional<std::string> listed_id(const std::vector<json::JsonValue>& listed,
                                     std::string_view name) {
  for (const json::JsonValue& repo : listed) {
    const json::JsonValue* n = repo.find("name");
    if (n == nullptr || !n->is_string() || *n->as_string() != name)
      continue;
    // An entry that matches by name but has no id gives an empty string, which differs from the
    // nullopt of no match.
    const json::JsonValue* id = repo.find("id");
    return id == nullptr ? std::string() : json_text_form(*id);
  }
  return std::nullopt;
}

// Takes the listed ids for the empty repository ids of the active account's
// tabs and of the recent workspaces on the server the listing came from.
void fill_ids(AppState& state, const std::vector<json::JsonValue>& listed,
              std::string_view server_url) {
  // Ids already set are never overwritten. The server must match because names are unique at most
  // within one server: two servers can each have a "game".
  auto wanted = [&](const Repository& r) {
    return r.id.empty() && same_server(r.server_url, server_url);
  };
  for (Repository& tab : state.open_tabs) {
    if (!wanted(tab) || !belongs_to_active(tab, state))
      continue;
    if (auto id = listed_id(listed, tab.name)) {
      tab.id = *id;
      log::info(kReposLogTarget, "Migrated repo '" + tab.name + "' id to '" + tab.id + "'");
    }
  }
  for (Repository& recent : state.recent_repos) {
    if (!wanted(recent))
      continue;
    if (auto id = listed_id(listed, recent.name))
      recent.id = *id;
  }
  // `recent_repos` and the configuration's list are kept equal, so the new ids are there when the
  // configuration is next saved.
  state.config.recent_repositories = state.recent_repos;
}

}  // namespace

asio::awaitable<CommandResult<OpenTabsState>> get_open_tabs(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  co_return tabs_of(*state);
}

asio::awaitable<CommandResult<Repository>> switch_repository(CommandContext ctx,
                                                             std::string workspace_id) {
  auto state = co_await ctx.state->write();
  auto not_open = [&] {
    return CommandError::repository_not_found("Workspace " + workspace_id +
                                              " is not open as a tab");
  };
  Repository* tab = open_tab(*state, workspace_id);
  if (tab == nullptr)
    co_return std::unexpected(not_open());
  // A copy, because change_account works on the state that `tab` points into.
  const std::string key = tab->account_key;
  if (!key.empty() && key != state->active_account.value_or("")) {
    if (!state->sessions.contains(key)) {
      // The user name is what follows the last '|', so a key ending in "|ana" gives "ana"; without
      // a '|', npos + 1 wraps to 0 and the whole key is used. Nothing in the state has changed by
      // this point.
      co_return std::unexpected(
          CommandError::account_reauth_required(tab->server_url, key.substr(key.rfind('|') + 1)));
    }
    change_account(*state, key);
  }
  tab = open_tab(*state, workspace_id);
  if (tab == nullptr)
    co_return std::unexpected(not_open());
  state->current_repo = *tab;
  state->save_tab_state();
  co_return *state->current_repo;
}

asio::awaitable<CommandResult<OpenTabsState>> restore_open_tabs(CommandContext ctx) {
  struct Copied {
    std::optional<std::string> active;
    std::vector<GlobalTabEntry> entries;
    std::optional<std::string> active_tab;
    std::vector<Repository> recent;
    std::map<std::string, std::pair<std::string, std::string>> sessions;  // key -> url, user
    std::optional<std::filesystem::path> folder;
    std::optional<ServerSession> session;  // the active one, for the id lookup
    std::optional<ApiClient> client;
  } copied;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return OpenTabsState{};
    copied.active = state->active_account;
    copied.entries = state->config.global_open_tabs;
    if (copied.entries.empty()) {
      // Bare ids carry no account, so they are given to the active one.
      for (const std::string& id : state->config.open_tab_ids)
        copied.entries.push_back({id, copied.active.value_or("")});
    }
    // Returns before save_tab_state, so with nothing to restore the saved configuration is left as
    // it was.
    if (copied.entries.empty())
      co_return tabs_of(*state);
    copied.active_tab = state->config.global_active_tab ? state->config.global_active_tab
                                                        : state->config.active_tab_id;
    copied.recent = state->recent_repos;
    for (const auto& [key, session] : state->sessions)
      copied.sessions[key] = {session.server_url, session.username};
    copied.folder = state->config_folder;
    copied.session = active_server_session(*state);
    if (copied.session) {
      // Without a client the restore still goes on; only the id lookup is skipped.
      if (auto client = client_for(*state, copied.session->server_url, *copied.session))
        copied.client = std::move(*client);
    }
  }

  // Without the lock: each account's recent workspaces, the saved tabs as
  // records (ids from their folders' configuration), and the server's list
  // when one of the active account's tabs still lacks its id.
  struct Resolved {
    std::map<std::string, Repository> tabs;  // by workspace id
    std::optional<std::vector<json::JsonValue>> listed;
  };
  Resolved resolved = co_await ctx.run_blocking([&copied] {
    Resolved out;
    std::map<std::string, std::vector<Repository>> recent_of;
    // The active account's list comes from memory, and the loop below skips that account so the
    // copy on disk cannot replace it.
    if (copied.active)
      recent_of[*copied.active] = copied.recent;
    for (const auto& [key, who] : copied.sessions) {
      if (key == copied.active)
        continue;
      CommandResult<AppConfig> loaded =
          copied.folder ? load_app_config_in(*copied.folder, who.first, who.second)
                        : load_app_config(who.first, who.second);
      recent_of[key] = loaded ? loaded->recent_repositories : std::vector<Repository>{};
    }
    bool lookup = false;
    for (const GlobalTabEntry& entry : copied.entries) {
      const std::string account =
          entry.account_key.empty() ? copied.active.value_or("") : entry.account_key;
      auto list = recent_of.find(account);
      // An account without a session has no list here; the merge below sets its tabs aside.
      if (list == recent_of.end())
        continue;
      auto record =
          std::find_if(list->second.begin(), list->second.end(),
                       [&](const Repository& r) { return r.workspace_id == entry.workspace_id; });
      if (record == list->second.end() || record->local_path.empty())
        continue;
      Repository tab = *record;
      tab.account_key = account;
      // The folder is tried first, so a request is needed only when it gives no id either.
      if (tab.id.empty())
        tab.id = repository_id_in(tab.local_path);
      // One tab lacking its id is enough, and a single listing then serves them all. Other
      // accounts' tabs don't count, since the client carries the active session.
      lookup =
          lookup || (tab.id.empty() && account == copied.active.value_or("") && copied.session &&
                     same_server(tab.server_url, copied.session->server_url));
      out.tabs.emplace(entry.workspace_id, std::move(tab));
    }
    if (lookup && copied.client) {
      if (auto listed = copied.client->list_repositories())
        out.listed = std::move(*listed);
    }
    return out;
  });

  auto state = co_await ctx.state->write();
  std::vector<GlobalTabEntry> parked;
  for (const GlobalTabEntry& entry : copied.entries) {
    // Tabs may have been opened while no lock was held. This also opens an entry saved twice only
    // once.
    if (open_tab(*state, entry.workspace_id) != nullptr)
      continue;
    const std::string account =
        entry.account_key.empty() ? copied.active.value_or("") : entry.account_key;
    // Checks the sessions as they are now, not the copied ones. With two saved tabs and the second
    // account signed out, one tab opens and the other is parked, and both stay in the saved
    // configuration.
    if (!state->sessions.contains(account)) {
      parked.push_back({entry.workspace_id, account});
      continue;
    }
    auto tab = resolved.tabs.find(entry.workspace_id);
    if (tab == resolved.tabs.end())
      continue;  // gone from its account's workspaces: the tab is dropped
    state->open_tabs.push_back(tab->second);
  }
  state->other_tabs = std::move(parked);
  // A listing exists only if there was a client, and a client only if there was a session, so
  // `copied.session` is set here. This runs before current_repo is copied from its tab, so that
  // copy has the id too.
  if (resolved.listed)
    fill_ids(*state, *resolved.listed, copied.session->server_url);

  Repository* chosen = nullptr;
  if (copied.active_tab)
    chosen = open_tab(*state, *copied.active_tab);
  // The fallback leaves an existing current repository alone and takes the first tab of the active
  // account, so it never causes an account switch.
  if (chosen == nullptr && !state->current_repo) {
    for (Repository& tab : state->open_tabs) {
      if (belongs_to_active(tab, *state)) {
        chosen = &tab;
        break;
      }
    }
  }
  if (chosen != nullptr) {
    // Key and id are copied because `chosen` points into open_tabs and is not used after
    // change_account.
    const std::string key = chosen->account_key;
    const std::string id = chosen->workspace_id;
    if (!key.empty() && key != state->active_account.value_or("") && state->sessions.contains(key))
      change_account(*state, key);
    state->current_repo = *open_tab(*state, id);
  }
  // Comes last, so the save reflects the merged tabs, the parked ones and the new current
  // repository.
  state->save_tab_state();
  co_return tabs_of(*state);
}

}  // namespace quarvane::desktop
