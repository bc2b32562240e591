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

// What the restore works from: copies taken under one read of the state.
struct RestoreStart {
  AppConfig config;
  std::optional<HttpClient> http;
  std::optional<std::filesystem::path> folder;
};

// Every account that was signed in; without any listed, the default
// account of an older configuration that had no account list.
std::vector<Candidate> restore_candidates(const AppConfig& config) {
  std::vector<Candidate> candidates;
  for (const AccountEntry& entry : config.accounts) {
    if (entry.signed_in && !entry.server_url.empty() && !entry.username.empty()) {
      candidates.push_back({entry.server_url, entry.username});
    }
  }
  if (candidates.empty() && !config.default_server_url.empty() &&
      !config.default_username.empty()) {
    std::string key = account_key(config.default_server_url, config.default_username);
    bool listed = std::any_of(
        config.accounts.begin(), config.accounts.end(),
        [&](const AccountEntry& e) { return account_key(e.server_url, e.username) == key; });
    if (!listed)
      candidates.push_back({config.default_server_url, config.default_username});
  }
  return candidates;
}

// How one account's restore ended.
struct CandidateOutcome {
  bool token_from_store = false;  // the credential store answered
  bool refused = false;           // its server refused the token (401)
};

// A token its server accepted is renewed when it expires within a week; the
// new token is stored. Nothing when it needs no renewal or the renewal fails.
asio::awaitable<std::optional<std::string>> renew_if_expiring(
    const CommandContext& ctx, ApiClient& client,
    const std::optional<std::filesystem::path>& folder, const Candidate& candidate,
    const std::string& token) {
  const AuthServices& services = ctx.services;
  std::optional<std::int64_t> left = token_expiry(token, services.clock->now());
  if (!left || *left >= kRestoreRenewalSeconds)
    co_return std::nullopt;
  CommandResult<std::string> fresh =
      co_await ctx.run_blocking([&] { return client.refresh_token(); });
  if (!fresh) {
    log::warn(kAuthLogTarget, "Token refresh failed for '" + candidate.username +
                                  "': " + fresh.error().debug_string());
    co_return std::nullopt;
  }
  log::info(kAuthLogTarget, "Token refreshed for '" + candidate.username + "'");
  co_await ctx.run_blocking(
      [&] { store_token(services, folder, candidate.server_url, candidate.username, *fresh); });
  co_return std::move(*fresh);
}

// A refused token is deleted, and the plain one of the default account
// dropped from the state's configuration too.
asio::awaitable<void> forget_refused_token(const CommandContext& ctx, const Candidate& candidate,
                                           bool is_default) {
  log::info(kAuthLogTarget,
            "Token rejected (401) for '" + candidate.username + "' - needs re-login");
  co_await ctx.run_blocking(
      [&] { delete_stored_token(ctx.services, candidate.server_url, candidate.username); });
  if (is_default) {
    auto state = co_await ctx.state->write();
    state->config.auth_token.reset();
    state->config.auth_username.reset();
  }
}

// Finds one account's token, checks it against its server and, unless the
// server refused it, stores the account's session: a server that cannot be
// reached leaves the token as it was.
asio::awaitable<CandidateOutcome> restore_account(const CommandContext& ctx,
                                                  const RestoreStart& start,
                                                  const Candidate& candidate) {
  const AuthServices& services = ctx.services;
  const AppConfig& config = start.config;
  const bool is_default = candidate.server_url == config.default_server_url &&
                          candidate.username == config.default_username;
  const bool only_account_of_user = is_only_account_of_user(config.accounts, candidate);
  FoundToken found = co_await ctx.run_blocking([&] {
    return find_token(services, candidate, is_default, only_account_of_user, config.auth_token);
  });
  CandidateOutcome outcome{.token_from_store = found.from_store};
  if (!found.token)
    co_return outcome;
  std::optional<SessionUser> user = user_from_token(*found.token, services.clock->now());
  if (!user || !start.http)
    co_return outcome;

  ApiClient client(candidate.server_url, *start.http);
  client.set_token(*found.token);
  CommandResult<std::vector<json::JsonValue>> valid =
      co_await ctx.run_blocking([&] { return client.list_repositories(); });
  std::string token = *found.token;
  bool renewed = false;
  if (valid) {
    if (std::optional<std::string> fresh =
            co_await renew_if_expiring(ctx, client, start.folder, candidate, token)) {
      token = std::move(*fresh);
      renewed = true;
    }
    if (std::optional<SessionUser> now_user = user_from_token(token, services.clock->now()))
      user = std::move(now_user);
  } else if (valid.error().kind() == CommandError::Kind::kNotAuthenticated) {
    co_await forget_refused_token(ctx, candidate, is_default);
    outcome.refused = true;
    co_return outcome;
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
    co_await ctx.run_blocking([&] {
      store_token(services, start.folder, candidate.server_url, candidate.username, token);
    });
  }
  co_return outcome;
}

// Once the credential store has answered, the plain token config.toml may
// still hold is taken out of it. Blocking.
void scrub_plain_token(const std::optional<std::filesystem::path>& folder) {
  CommandResult<AppConfig> file = load_startup_config(folder);
  if (!file || !file->auth_token)
    return;
  log::info(kAuthLogTarget, "Keyring healthy - scrubbing plaintext token from config");
  file->auth_token.reset();
  file->auth_username.reset();
  if (auto saved = save_config_to(folder, *file); !saved) {
    log::warn(kAuthLogTarget,
              "Failed to scrub the plaintext token from config: " + saved.error().display_text());
  }
}

// The accounts after the restore: the refused ones signed out, and an older
// configuration's single account listed once it has a session.
void record_restored_accounts(AppState& state, const AppConfig& config,
                              const std::vector<std::string>& refused) {
  state.config.auth_token.reset();
  state.config.auth_username.reset();
  for (const std::string& key : refused)
    mark_account_signed_out(state.config.accounts, key);
  bool adopted = false;
  if (config.accounts.empty() && !state.sessions.empty()) {
    upsert_account_entry(state.config, config.default_server_url, config.default_username);
    adopted = true;
  }
  if (!refused.empty() || adopted) {
    if (auto saved = state.save_config(); !saved) {
      log::warn(kAuthLogTarget,
                "try_restore_auth: failed to save the accounts: " + saved.error().display_text());
    }
  }
}

// The session to make active: the last active account, else the account of
// the last active tab, else the default account, else the first session.
// REQUIRES: `state.sessions` is not empty.
std::string account_to_activate(const AppState& state, const AppConfig& config) {
  auto has = [&](const std::string& key) {
    return state.sessions.contains(key);
  };
  if (config.active_account && has(*config.active_account))
    return *config.active_account;
  if (config.global_active_tab) {
    for (const GlobalTabEntry& tab : config.global_open_tabs) {
      if (tab.workspace_id == *config.global_active_tab && has(tab.account_key))
        return tab.account_key;
    }
  }
  std::string key = account_key(config.default_server_url, config.default_username);
  if (has(key))
    return key;
  return state.sessions.begin()->first;
}

void activate_restored_session(AppState& state, const AppConfig& config,
                               const AuthServices& services) {
  const std::string chosen = account_to_activate(state, config);
  state.activate_session(chosen);
  const AccountSession& session = state.sessions.at(chosen);
  state.config = load_scoped_config(state.config_folder, session.server_url, session.username);
  state.recent_repos = state.config.recent_repositories;
  if (services.accounts_changed)
    services.accounts_changed(state);
}

}  // namespace

asio::awaitable<std::optional<SessionUser>> restore_sessions(CommandContext ctx) {
  RestoreStart start;
  {
    auto state = co_await ctx.state->read();
    if (state->is_authenticated_at(ctx.services.clock->now()))
      co_return state->current_user;
    start = {state->config, state->client, state->config_folder};
  }
  const std::vector<Candidate> candidates = restore_candidates(start.config);
  if (candidates.empty())
    co_return std::nullopt;

  bool store_healthy = false;
  std::vector<std::string> refused;
  for (const Candidate& candidate : candidates) {
    CandidateOutcome outcome = co_await restore_account(ctx, start, candidate);
    store_healthy = store_healthy || outcome.token_from_store;
    if (outcome.refused)
      refused.push_back(account_key(candidate.server_url, candidate.username));
  }
  if (store_healthy && start.config.auth_token)
    co_await ctx.run_blocking([&] { scrub_plain_token(start.folder); });

  auto state = co_await ctx.state->write();
  record_restored_accounts(*state, start.config, refused);
  if (state->sessions.empty())
    co_return std::nullopt;
  activate_restored_session(*state, start.config, ctx.services);
  co_return state->current_user;
}

}  // namespace quarvane::desktop
