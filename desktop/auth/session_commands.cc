// login, logout, get_current_user, check_auth, try_restore_auth,
// change_password, refresh_token.
#include <algorithm>

#include "common/log.h"
#include "desktop/api/api_client.h"
#include "desktop/auth/auth_commands.h"
#include "desktop/auth/session_restore.h"
#include "desktop/auth/sign_out.h"
#include "desktop/core/gatekeepers.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"
#include "desktop/net/server_origin.h"
#include "records/auth_records.h"

namespace quarvane::desktop {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]")
    return true;
  if (!host.starts_with("127."))
    return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The host of a plain-http URL, without the port.
std::string plain_http_host(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("http://").size());
  rest = rest.substr(0, rest.find('/'));
  // A bracketed IPv6 address contains colons itself, so it is cut after the bracket: "[::1]:8080"
  // gives "[::1]", where a cut at the first colon would leave "[". Without a closing bracket the
  // whole rest is returned, which matches no loopback name.
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// Plain http sends the password in the clear: only a loopback server may be
// reached that way (local development).
CommandResult<void> check_plain_http(std::string_view server_url) {
  if (!starts_with_ascii_nocase(server_url, "http://"))
    return {};
  std::string host = plain_http_host(server_url);
  if (is_loopback_host(host)) {
    log::warn(kAuthLogTarget, "Connecting over plain HTTP (localhost dev mode)");
    return {};
  }
  log::warn(kAuthLogTarget,
            "Refusing to sign in over plain HTTP to non-localhost server '" + host + "'");
  return std::unexpected(CommandError::network_error(
      "Refusing to sign in over plain HTTP to non-localhost server '" + host +
      "': the password would be sent unencrypted. Use an https:// URL (enable TLS on the "
      "server)."));
}

// The numeric id becomes text, 42 turning into "42". The password-change flag sits on the reply
// itself, not on its user record.
SessionUser session_user_of(const records::LoginResponse& reply) {
  SessionUser user;
  user.id = std::to_string(reply.user.id);
  user.username = reply.user.username;
  user.email = reply.user.email;
  user.role = reply.user.role;
  user.must_change_password = reply.must_change_password;
  return user;
}

// Signs in on the server first and changes local state only after it succeeds, so a refused
// password leaves the current account as it was. Once the server has accepted, failures to load or
// save the configuration are tolerated and the user is still returned.
asio::awaitable<CommandResult<SessionUser>> login(CommandContext ctx, std::string server_url,
                                                  std::string username, std::string password) {
  const AuthServices& services = ctx.services;
  if (carries_user_info(server_url))
    co_return std::unexpected(CommandError::invalid_path(std::string(kUserInfoRefused)));
  if (auto allowed = check_plain_http(server_url); !allowed)
    co_return std::unexpected(std::move(allowed.error()));
  // The error is a placeholder, since the result has to be declared outside the lock's scope;
  // shared_client overwrites it before it is tested.
  CommandResult<HttpClient> http = std::unexpected(CommandError::not_authenticated());
  {
    auto state = co_await ctx.state->read();
    http = shared_client(*state);
  }
  if (!http)
    co_return std::unexpected(std::move(http.error()));
  ApiClient client(server_url, *http);
  // The lambda captures by reference, which holds because this coroutine stays suspended, with its
  // locals alive, until the call is done.
  CommandResult<records::LoginResponse> reply =
      co_await ctx.run_blocking([&] { return client.login(username, password); });
  if (!reply)
    co_return std::unexpected(std::move(reply.error()));
  SessionUser user = session_user_of(*reply);

  // Held until the function returns, with no further await, so no other command sees a
  // half-switched account.
  auto state = co_await ctx.state->write();
  // This must come before the configuration is replaced below, or unsaved changes of the outgoing
  // account would be lost.
  if (state->active_account) {
    // The outgoing account's state; the sign-in goes on without it.
    if (auto saved = state->save_config(); !saved) {
      log::warn(kAuthLogTarget, "login: failed to save the outgoing account's config: " +
                                    saved.error().display_text());
    }
  }
  std::string key = state->store_session(server_url, user, reply->token);
  state->activate_session(key);
  // Configuration is loaded for this server and user, from the chosen folder if one is set. A
  // failed load falls back to the defaults.
  CommandResult<AppConfig> loaded =
      state->config_folder ? load_app_config_in(*state->config_folder, server_url, username)
                           : load_app_config(server_url, username);
  AppConfig config = loaded ? std::move(*loaded) : AppConfig::defaults();
  // The first save below must not name an account as having a stored token, because the token is
  // only stored after it.
  config.auth_token.reset();
  config.auth_username.reset();
  config.default_server_url = server_url;
  config.default_username = username;
  // Has to be worked out before upsert_account_entry, which puts the account in the list and would
  // make the answer true every time.
  bool known = std::any_of(
      config.accounts.begin(), config.accounts.end(),
      [&](const AccountEntry& e) { return account_key(e.server_url, e.username) == key; });
  upsert_account_entry(config, server_url, username);
  bool has_tabs = std::any_of(config.global_open_tabs.begin(), config.global_open_tabs.end(),
                              [&](const GlobalTabEntry& t) { return t.account_key == key; });
  // Fills the shared tab list from the account's own open_tab_ids when the account is new to the
  // list or has no tabs there. An id already claimed by any account is left alone: with ids a and
  // b, and a held by another account, only b is added under this key.
  if (!known || !has_tabs) {
    for (const std::string& id : config.open_tab_ids) {
      bool claimed = std::any_of(config.global_open_tabs.begin(), config.global_open_tabs.end(),
                                 [&](const GlobalTabEntry& t) { return t.workspace_id == id; });
      if (!claimed)
        config.global_open_tabs.push_back({id, key});
    }
  }
  // The active tab becomes this account's first tab in list order, or stays unset when it has
  // none, so it never points at another account's tab.
  config.global_active_tab.reset();
  for (const GlobalTabEntry& tab : config.global_open_tabs) {
    if (tab.account_key == key) {
      config.global_active_tab = tab.workspace_id;
      break;
    }
  }
  state->recent_repos = config.recent_repositories;
  // Only this account's open repositories are dropped; those of other signed-in accounts stay
  // open.
  std::erase_if(state->open_tabs, [&](const Repository& r) { return r.account_key == key; });
  state->current_repo.reset();
  state->workspace_cache.clear();
  state->config = std::move(config);
  if (auto saved = state->save_config(); !saved) {
    log::error(kAuthLogTarget, "login: failed to save config (recent repos may not persist): " +
                                   saved.error().display_text());
  }
  if (services.accounts_changed)
    services.accounts_changed(*state);
  // The token goes to the store before auth_username is set and saved a second time, so the saved
  // name follows the token and not the other way round.
  store_token(services, state->config_folder, server_url, user.username, reply->token);
  // Names the account whose token is in the store; never the token itself.
  state->config.auth_username = user.username;
  if (auto saved = state->save_config(); !saved) {
    log::error(kAuthLogTarget,
               "login: failed to persist auth_username: " + saved.error().display_text());
  }
  co_return user;
}

// An active account goes through sign_out, which gets its key. With none active there is no key to
// sign out, so just the in-memory session, tabs, current repository and cache are emptied. Both
// paths report success.
asio::awaitable<CommandResult<void>> logout(CommandContext ctx) {
  auto state = co_await ctx.state->write();
  if (state->active_account) {
    sign_out(*state, ctx.services, *state->active_account);
  } else {
    state->clear_active_session();
    state->open_tabs.clear();
    state->current_repo.reset();
    state->workspace_cache.clear();
  }
  co_return CommandResult<void>{};
}

asio::awaitable<CommandResult<std::optional<SessionUser>>> get_current_user(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  co_return state->current_user;
}

// The answer depends on the clock's current time as well as on the state, and no server is asked.
asio::awaitable<CommandResult<bool>> check_auth(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  co_return state->is_authenticated_at(ctx.services.clock->now());
}

asio::awaitable<CommandResult<std::optional<SessionUser>>> try_restore_auth(CommandContext ctx) {
  co_return co_await restore_sessions(ctx);
}

// Changes the password on the server, then ends the local session so that the user has to sign in
// again. Everything needed for the request is copied under the read lock, which is released before
// the network call.
asio::awaitable<CommandResult<void>> change_password(CommandContext ctx,
                                                     std::string current_password,
                                                     std::string new_password) {
  const AuthServices& services = ctx.services;
  SessionTarget target;
  std::string username;
  CommandResult<HttpClient> http = std::unexpected(CommandError::not_authenticated());
  {
    auto state = co_await ctx.state->read();
    if (!state->token || !state->current_user)
      co_return std::unexpected(CommandError::not_authenticated());
    CommandResult<SessionTarget> found = session_target(*state);
    if (!found)
      co_return std::unexpected(std::move(found.error()));
    target = std::move(*found);
    username = state->current_user->username;
    http = shared_client(*state);
  }
  if (!http)
    co_return std::unexpected(std::move(http.error()));
  ApiClient client(target.base_url, *http);
  client.set_token(target.token);
  // Any 2xx is success, with or without a body: the password has changed
  // on the server, so the local session must end either way.
  CommandResult<void> reply = co_await ctx.run_blocking(
      [&] { return client.change_password(username, current_password, new_password); });
  if (!reply)
    co_return std::unexpected(std::move(reply.error()));

  // Runs only after the server has accepted the change, and before the write lock is taken, so the
  // state is not locked while the store is being worked on.
  co_await ctx.run_blocking(
      [&] { delete_stored_token(services, target.server_url, target.username); });
  auto state = co_await ctx.state->write();
  state->config.auth_token.reset();
  state->config.auth_username.reset();
  // A target without a key gets one built from its server and the username copied earlier, not
  // from the current state, which may have changed during the request.
  std::string key = target.key.value_or(account_key(target.base_url, username));
  mark_account_signed_out(state->config.accounts, key);
  // The password has changed on the server: the sign-out here stands either way.
  if (auto saved = state->save_config(); !saved) {
    log::error(kAuthLogTarget,
               "change_password: failed to persist the sign-out: " + saved.error().display_text());
  }
  state->sessions.erase(key);
  // Another account may have become active during the request; its session must survive this
  // sign-out.
  if (state->active_account == key)
    state->clear_active_session();
  std::erase_if(state->open_tabs, [&](const Repository& r) { return r.account_key == key; });
  state->current_repo.reset();
  state->workspace_cache.clear();
  if (services.accounts_changed)
    services.accounts_changed(*state);
  co_return CommandResult<void>{};
}

// Answers true when a renewed token was put in place, and false when the server replied but the
// token was not kept. An error means there was no session to renew or the request failed.
asio::awaitable<CommandResult<bool>> refresh_token(CommandContext ctx) {
  const AuthServices& services = ctx.services;
  SessionTarget target;
  CommandResult<HttpClient> http = std::unexpected(CommandError::not_authenticated());
  {
    auto state = co_await ctx.state->read();
    if (!state->token)
      co_return std::unexpected(CommandError::not_authenticated());
    CommandResult<SessionTarget> found = session_target(*state);
    if (!found)
      co_return std::unexpected(std::move(found.error()));
    target = std::move(*found);
    http = shared_client(*state);
  }
  if (!http)
    co_return std::unexpected(std::move(http.error()));
  ApiClient client(target.base_url, *http);
  client.set_token(target.token);
  CommandResult<std::string> renewed =
      co_await ctx.run_blocking([&] { return client.refresh_token(); });
  if (!renewed)
    co_return std::unexpected(std::move(renewed.error()));
  std::optional<SessionUser> user = user_from_token(*renewed, services.clock->now());
  // Nothing stored: the session keeps its old token, so say it was not renewed.
  if (!user)
    co_return false;

  auto state = co_await ctx.state->write();
  std::string key = target.key.value_or(account_key(target.base_url, user->username));
  // The lookup is repeated under the write lock because the account may have been signed out while
  // the request ran.
  auto it = state->sessions.find(key);
  if (it == state->sessions.end()) {
    // The comparison with the token that was sent makes sure the state still holds the same
    // session; if it was cleared or replaced meanwhile, the renewed token is dropped.
    if (!target.key && state->token == target.token) {
      // A token without a session entry: it lives in the state alone.
      state->token = *renewed;
      state->current_user = std::move(*user);
      co_return true;
    }
    log::info(kAuthLogTarget, "refresh_token: account signed out mid-refresh, discarding token");
    co_return false;
  }
  // A copy, because store_session below may overwrite the entry that the iterator refers to.
  std::string server_url = it->second.server_url;
  store_token(services, state->config_folder, server_url, it->second.username, *renewed);
  state->store_session(server_url, std::move(*user), *renewed);
  // Activating regardless would switch the user back to this account if they had moved to another
  // during the request.
  if (state->active_account == key)
    state->activate_session(key);
  co_return true;
}

}  // namespace

// The arguments follow the order of each handler's parameters after the context. Those of login
// and change_password are all strings, so a swapped pair would still compile. The quoted names are
// what callers use and must change together with them.
void register_session_commands(CommandTable& table) {
  table.add("login", login, arg<std::string>("serverUrl"), arg<std::string>("username"),
            arg<std::string>("password"));
  table.add("logout", logout);
  table.add("get_current_user", get_current_user);
  table.add("check_auth", check_auth);
  table.add("try_restore_auth", try_restore_auth);
  table.add("change_password", change_password, arg<std::string>("currentPassword"),
            arg<std::string>("newPassword"));
  table.add("refresh_token", refresh_token);
}

}  // namespace quarvane::desktop
