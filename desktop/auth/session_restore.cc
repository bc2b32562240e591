#include "desktop/auth/session_restore.h"

#include <algorithm>

#include "common/log.h"
#include "desktop/api/api_client.h"
#include "desktop/api/token_expiry.h"
#include "desktop/core/log_targets.h"
#include "desktop/core/session_token.h"

namespace quarvane::desktop {

namespace {

struct Candidate {
  std::string server_url;
  std::string username;
};

std::string credential_message(const common::CredentialError& error) {
  return error.message().empty() ? std::string("credential store error") : error.message();
}

// No other configured account (signed in or not) has the candidate's user
// name: an entry kept under the user name alone can only be this one's.
bool is_only_account_of_user(const std::vector<AccountEntry>& accounts,
                             const Candidate& candidate) {
  const std::string key = account_key(candidate.server_url, candidate.username);
  return std::none_of(accounts.begin(), accounts.end(), [&](const AccountEntry& e) {
    return e.username == candidate.username && account_key(e.server_url, e.username) != key;
  });
}

// The token of one candidate, and whether it came from the credential store.
struct FoundToken {
  std::optional<std::string> token;
  bool from_store = false;
};

// The token of an entry in the form earlier installations kept (the user
// name alone), moved under the account's own entry and the old entry
// deleted. Only for the one configured account of that user name: with two,
// the token could belong to either server.
std::optional<std::string> adopt_user_only_entry(const AuthServices& services,
                                                 const common::CredentialEntry& entry) {
  auto old_entry = common::user_only_credential_entry(entry.user);
  if (!old_entry)
    return std::nullopt;
  auto secret = services.credentials->read_secret(*old_entry);
  if (!secret)
    return std::nullopt;
  if (auto written = services.credentials->write_secret(entry, *secret); !written) {
    log::warn(kAuthLogTarget, "Could not move the token of '" + entry.user + "' to the entry of " +
                                  entry.server + ": " + credential_message(written.error()) +
                                  "; the old entry stays");
    return std::move(*secret);
  }
  if (auto deleted = services.credentials->delete_credential(*old_entry); !deleted) {
    log::warn(kAuthLogTarget, "Could not delete the old keyring entry of '" + entry.user +
                                  "': " + credential_message(deleted.error()));
  }
  log::info(kAuthLogTarget,
            "Moved the token of '" + entry.user + "' to the entry of " + entry.server);
  return std::move(*secret);
}

FoundToken find_token(const AuthServices& services, const Candidate& candidate, bool is_default,
                      bool only_account_of_user, const std::optional<std::string>& plain_token) {
  FoundToken found;
  auto entry = common::credential_entry(candidate.server_url, candidate.username);
  if (!entry) {
    log::warn(kAuthLogTarget, "Keyring entry failed for '" + candidate.username +
                                  "': " + credential_message(entry.error()));
  } else {
    auto secret = services.credentials->read_secret(*entry);
    if (!secret && secret.error().kind() == common::CredentialError::Kind::kNoEntry &&
        only_account_of_user) {
      if (std::optional<std::string> adopted = adopt_user_only_entry(services, *entry))
        secret = std::move(*adopted);
    }
    if (secret) {
      log::info(kAuthLogTarget,
                "Restored token from keyring for user '" + candidate.username + "'");
      found.token = std::move(*secret);
      found.from_store = true;
      return found;
    }
    log::warn(kAuthLogTarget, "Keyring read failed for '" + candidate.username +
                                  "': " + credential_message(secret.error()) +
                                  (is_default ? ", trying config fallback" : ""));
  }
  if (is_default && plain_token)
    found.token = plain_token;
  return found;
}

}  // namespace

asio::awaitable<std::optional<SessionUser>> restore_sessions(CommandContext ctx) {
  const AuthServices& services = ctx.services;
  AppConfig copied;
  std::optional<HttpClient> http;
  std::optional<std::filesystem::path> folder;
  {
    auto state = co_await ctx.state->read();
    if (state->is_authenticated_at(services.clock->now()))
      co_return state->current_user;
    copied = state->config;
    http = state->client;
    folder = state->config_folder;
  }

  std::vector<Candidate> candidates;
  for (const AccountEntry& entry : copied.accounts) {
    if (entry.signed_in && !entry.server_url.empty() && !entry.username.empty()) {
      candidates.push_back({entry.server_url, entry.username});
    }
  }
  if (candidates.empty() && !copied.default_server_url.empty() &&
      !copied.default_username.empty()) {
    std::string key = account_key(copied.default_server_url, copied.default_username);
    bool listed = std::any_of(
        copied.accounts.begin(), copied.accounts.end(),
        [&](const AccountEntry& e) { return account_key(e.server_url, e.username) == key; });
    if (!listed)
      candidates.push_back({copied.default_server_url, copied.default_username});
  }
  if (candidates.empty())
    co_return std::nullopt;

  bool store_healthy = false;
  std::vector<std::string> refused;
  for (const Candidate& candidate : candidates) {
    bool is_default = candidate.server_url == copied.default_server_url &&
                      candidate.username == copied.default_username;
    const bool only_account_of_user = is_only_account_of_user(copied.accounts, candidate);
    FoundToken found = co_await ctx.run_blocking([&] {
      return find_token(services, candidate, is_default, only_account_of_user, copied.auth_token);
    });
    if (found.from_store)
      store_healthy = true;
    if (!found.token)
      continue;
    std::optional<SessionUser> user = user_from_token(*found.token, services.clock->now());
    if (!user)
      continue;
    if (!http)
      continue;

    ApiClient client(candidate.server_url, *http);
    client.set_token(*found.token);
    CommandResult<std::vector<json::JsonValue>> valid =
        co_await ctx.run_blocking([&] { return client.list_repositories(); });
    std::string token = *found.token;
    bool renewed = false;
    if (valid) {
      std::optional<std::int64_t> left = token_expiry(token, services.clock->now());
      if (left && *left < kRestoreRenewalSeconds) {
        CommandResult<std::string> fresh =
            co_await ctx.run_blocking([&] { return client.refresh_token(); });
        if (fresh) {
          log::info(kAuthLogTarget, "Token refreshed for '" + candidate.username + "'");
          co_await ctx.run_blocking([&] {
            store_token(services, folder, candidate.server_url, candidate.username, *fresh);
          });
          token = std::move(*fresh);
          renewed = true;
        } else {
          log::warn(kAuthLogTarget, "Token refresh failed for '" + candidate.username +
                                        "': " + fresh.error().debug_string());
        }
      }
      if (std::optional<SessionUser> now_user = user_from_token(token, services.clock->now())) {
        user = std::move(now_user);
      }
    } else if (valid.error().kind() == CommandError::Kind::kNotAuthenticated) {
      log::info(kAuthLogTarget,
                "Token rejected (401) for '" + candidate.username + "' - needs re-login");
      co_await ctx.run_blocking(
          [&] { delete_stored_token(services, candidate.server_url, candidate.username); });
      if (is_default) {
        auto state = co_await ctx.state->write();
        state->config.auth_token.reset();
        state->config.auth_username.reset();
      }
      refused.push_back(account_key(candidate.server_url, candidate.username));
      continue;
    } else {
      log::warn(kAuthLogTarget, "Could not validate token for '" + candidate.username +
                                    "' (server unreachable?): " + valid.error().debug_string() +
                                    ". Keeping it.");
    }
    {
      auto state = co_await ctx.state->write();
      state->store_session(candidate.server_url, *user, token);
    }
    if (!found.from_store && !renewed) {
      co_await ctx.run_blocking(
          [&] { store_token(services, folder, candidate.server_url, candidate.username, token); });
    }
  }

  if (store_healthy && copied.auth_token) {
    co_await ctx.run_blocking([&] {
      CommandResult<AppConfig> file = load_startup_config(folder);
      if (file && file->auth_token) {
        log::info(kAuthLogTarget, "Keyring healthy - scrubbing plaintext token from config");
        file->auth_token.reset();
        file->auth_username.reset();
        if (auto saved = save_config_to(folder, *file); !saved) {
          log::warn(kAuthLogTarget, "Failed to scrub the plaintext token from config: " +
                                        saved.error().display_text());
        }
      }
    });
  }

  auto state = co_await ctx.state->write();
  state->config.auth_token.reset();
  state->config.auth_username.reset();
  for (const std::string& key : refused)
    mark_account_signed_out(state->config.accounts, key);
  bool adopted = false;
  if (copied.accounts.empty() && !state->sessions.empty()) {
    upsert_account_entry(state->config, copied.default_server_url, copied.default_username);
    adopted = true;
  }
  if (!refused.empty() || adopted) {
    if (auto saved = state->save_config(); !saved) {
      log::warn(kAuthLogTarget,
                "try_restore_auth: failed to save the accounts: " + saved.error().display_text());
    }
  }
  if (state->sessions.empty())
    co_return std::nullopt;

  std::optional<std::string> chosen;
  auto has = [&](const std::string& key) {
    return state->sessions.contains(key);
  };
  if (copied.active_account && has(*copied.active_account))
    chosen = copied.active_account;
  if (!chosen && copied.global_active_tab) {
    for (const GlobalTabEntry& tab : copied.global_open_tabs) {
      if (tab.workspace_id == *copied.global_active_tab && has(tab.account_key)) {
        chosen = tab.account_key;
        break;
      }
    }
  }
  if (!chosen) {
    std::string key = account_key(copied.default_server_url, copied.default_username);
    if (has(key))
      chosen = key;
  }
  if (!chosen)
    chosen = state->sessions.begin()->first;
  state->activate_session(*chosen);
  const AccountSession& session = state->sessions.at(*chosen);
  state->config = load_scoped_config(state->config_folder, session.server_url, session.username);
  state->recent_repos = state->config.recent_repositories;
  if (services.accounts_changed)
    services.accounts_changed(*state);
  co_return state->current_user;
}

}  // namespace quarvane::desktop
