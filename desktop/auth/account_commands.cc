// list_accounts, activate_account, sign_out_account, forget_account.
#include <algorithm>
#include <set>

#include "common/log.h"
#include "desktop/auth/auth_commands.h"
#include "desktop/auth/session_token.h"
#include "desktop/auth/sign_out.h"

namespace quarvane::desktop {

namespace {

IpcJson summary(const AppState& state, const std::string& key, std::string_view server_url,
                std::string_view username, std::string_view display_name) {
  IpcJson out = IpcJson::object();
  out["key"] = key;
  out["server_url"] = server_url;
  out["username"] = username;
  out["display_name"] = display_name;
  out["signed_in"] = state.sessions.contains(key);
  out["active"] = state.active_account == key;
  out["open_tabs"] = std::count_if(state.open_tabs.begin(), state.open_tabs.end(),
                                   [&](const Repository& r) { return r.account_key == key; });
  return out;
}

asio::awaitable<CommandResult<IpcJson>> list_accounts(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  IpcJson out = IpcJson::array();
  std::set<std::string> listed;
  for (const AccountEntry& entry : state->config.accounts) {
    std::string key = account_key(entry.server_url, entry.username);
    out.push_back(summary(*state, key, entry.server_url, entry.username, entry.display_name));
    listed.insert(key);
  }
  for (const auto& [key, session] : state->sessions) {
    if (listed.contains(key))
      continue;
    out.push_back(summary(*state, key, session.server_url, session.username, ""));
  }
  co_return out;
}

IpcJson open_repository_json(const AppState& state) {
  return state.current_repo ? to_json(*state.current_repo) : IpcJson(nullptr);
}

asio::awaitable<CommandResult<IpcJson>> activate_account(CommandContext ctx, std::string key) {
  auto state = co_await ctx.state->write();
  if (state->active_account == key)
    co_return open_repository_json(*state);
  if (state->sessions.contains(key)) {
    // The outgoing account's state; the switch goes on without it.
    if (auto saved = state->save_config(); !saved) {
      log::warn(kAccountsLog, "activate_account: failed to save the outgoing account's config: " +
                                  saved.error().display_text());
    }
    switch_to_account(*state, key);
    co_return open_repository_json(*state);
  }
  for (const AccountEntry& entry : state->config.accounts) {
    if (account_key(entry.server_url, entry.username) == key) {
      co_return std::unexpected(
          CommandError::account_reauth_required(entry.server_url, entry.username));
    }
  }
  std::size_t bar = key.rfind('|');
  std::string username = bar == std::string::npos ? key : key.substr(bar + 1);
  co_return std::unexpected(CommandError::account_reauth_required("", username));
}

asio::awaitable<CommandResult<IpcJson>> sign_out_account(CommandContext ctx, AuthServices services,
                                                         std::string key) {
  auto state = co_await ctx.state->write();
  sign_out(*state, services, key);
  co_return IpcJson(nullptr);
}

asio::awaitable<CommandResult<IpcJson>> forget_account(CommandContext ctx, AuthServices services,
                                                       std::string key) {
  auto state = co_await ctx.state->write();
  sign_out(*state, services, key);
  std::erase_if(state->config.accounts, [&](const AccountEntry& e) {
    return account_key(e.server_url, e.username) == key;
  });
  // Unsaved, the account would be back at the next start: say so.
  if (auto saved = state->save_config(); !saved) {
    log::error(kAccountsLog, "forget_account(" + key +
                                 "): failed to persist config: " + saved.error().display_text());
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return IpcJson(nullptr);
}

}  // namespace

void register_account_commands(CommandTable& table, const AuthServices& services) {
  table.add("list_accounts", list_accounts);
  table.add("activate_account", activate_account, arg<std::string>("key"));
  table.add(
      "sign_out_account",
      [services](CommandContext ctx, std::string key) {
        return sign_out_account(std::move(ctx), services, std::move(key));
      },
      arg<std::string>("key"));
  table.add(
      "forget_account",
      [services](CommandContext ctx, std::string key) {
        return forget_account(std::move(ctx), services, std::move(key));
      },
      arg<std::string>("key"));
}

void register_auth_commands(CommandTable& table, const AuthServices& services) {
  register_trust_commands(table);
  register_session_commands(table, services);
  register_account_commands(table, services);
  register_settings_commands(table);
}

}  // namespace quarvane::desktop
