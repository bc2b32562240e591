// list_accounts, activate_account, sign_out_account, forget_account.
#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/log.h"
#include "desktop/auth/auth_commands.h"
#include "desktop/auth/command_records.h"
#include "desktop/auth/sign_out.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"

namespace quarvane::desktop {

namespace {

// Signed in means that a session exists under the key; active is a separate comparison. The last
// value counts the open tabs whose repository belongs to the key: of three tabs, two of them this
// account's, it is 2.
AccountSummary summary(const AppState& state, const std::string& key, std::string server_url,
                       std::string username, std::string display_name) {
  return {key,
          std::move(server_url),
          std::move(username),
          std::move(display_name),
          state.sessions.contains(key),
          state.active_account == key,
          std::count_if(state.open_tabs.begin(), state.open_tabs.end(),
                        [&](const Repository& r) { return r.account_key == key; })};
}

// One read guard covers both loops, so the list is a single snapshot. Remembered accounts come
// first, in configuration order.
asio::awaitable<CommandResult<std::vector<AccountSummary>>> list_accounts(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  std::vector<AccountSummary> out;
  std::set<std::string> listed;
  for (const AccountEntry& entry : state->config.accounts) {
    std::string key = account_key(entry.server_url, entry.username);
    out.push_back(summary(*state, key, entry.server_url, entry.username, entry.display_name));
    listed.insert(key);
  }
  // Sessions whose account has no configuration entry are listed too, without a display name
  // because the session gives none here. `listed` keeps an account that has both from appearing
  // twice.
  for (const auto& [key, session] : state->sessions) {
    if (listed.contains(key))
      continue;
    out.push_back(summary(*state, key, session.server_url, session.username, ""));
  }
  co_return out;
}

asio::awaitable<CommandResult<std::optional<Repository>>> activate_account(CommandContext ctx,
                                                                           std::string key) {
  auto state = co_await ctx.state->write();
  // Already active: nothing is saved or switched.
  if (state->active_account == key)
    co_return state->current_repo;
  if (state->sessions.contains(key)) {
    // The outgoing account's state; the switch goes on without it.
    if (auto saved = state->save_config(); !saved) {
      log::warn(kAccountsLogTarget,
                "activate_account: failed to save the outgoing account's config: " +
                    saved.error().display_text());
    }
    // The save comes before this call because until here the state still describes the outgoing
    // account.
    switch_to_account(*state, key);
    co_return state->current_repo;
  }
  // Remembered but without a session: the error carries the server and user name needed to sign in
  // again.
  for (const AccountEntry& entry : state->config.accounts) {
    if (account_key(entry.server_url, entry.username) == key) {
      co_return std::unexpected(
          CommandError::account_reauth_required(entry.server_url, entry.username));
    }
  }
  // An unknown key still yields a user name, the part after the last bar: "x|alice" gives "alice",
  // and "nobody" is taken whole. The server stays empty.
  std::size_t bar = key.rfind('|');
  std::string username = bar == std::string::npos ? key : key.substr(bar + 1);
  co_return std::unexpected(CommandError::account_reauth_required("", username));
}

// The configuration entry is not touched, so list_accounts goes on showing the account, as signed
// out.
asio::awaitable<CommandResult<void>> sign_out_account(CommandContext ctx, std::string key) {
  auto state = co_await ctx.state->write();
  sign_out(*state, ctx.services, key);
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<void>> forget_account(CommandContext ctx, std::string key) {
  auto state = co_await ctx.state->write();
  sign_out(*state, ctx.services, key);
  // The sign-out has to come as well as this removal: a session left behind would bring the
  // account back into list_accounts through its second loop.
  std::erase_if(state->config.accounts, [&](const AccountEntry& e) {
    return account_key(e.server_url, e.username) == key;
  });
  // Unsaved, the account would be back at the next start: say so.
  if (auto saved = state->save_config(); !saved) {
    log::error(kAccountsLogTarget, "forget_account(" + key + "): failed to persist config: " +
                                       saved.error().display_text());
    // The sign-out and the removal in memory are not undone; the error only says that the file
    // still has the entry.
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return CommandResult<void>{};
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add("list_accounts", list_accounts);
  table.add("activate_account", activate_account, arg<std::string>("key"));
  table.add("sign_out_account", sign_out_account, arg<std::string>("key"));
  table.add("forget_account", forget_account, arg<std::string>("key"));
}

void register_auth_commands(CommandTable& table) {
  register_trust_commands(table);
  register_session_commands(table);
  register_account_commands(table);
  register_settings_commands(table);
}

}  // namespace quarvane::desktop
