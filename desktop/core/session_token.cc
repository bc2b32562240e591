/*
 * Turns a session token into a user, keeps the token in the credential store under its server and
 * user name, and loads or saves the configuration around it. Storing writes the secret first and
 * only then passes through load_startup_config and save_config_to, which drop a plain token from
 * config.toml. The configuration helpers take an optional folder, and an unset one selects the
 * user's own. Credential failures are turned into log lines here, while the startup load, the save
 * and the client lookup hand their errors back to the caller.
 */
#include "desktop/core/session_token.h"

#include "common/log.h"
#include "desktop/api/token_expiry.h"
#include "desktop/core/log_targets.h"
#include "records/token_claims.h"

namespace quarvane::desktop {

namespace {

std::string keyring_failure_text(const common::CredentialError& error) {
  // Stays empty for a kind the switch does not name, in which case the text is just the message in
  // parentheses.
  std::string_view kind;
  switch (error.kind()) {
    case common::CredentialError::Kind::kNoEntry:
      kind = "NoEntry";
      break;
    case common::CredentialError::Kind::kTooLong:
      kind = "TooLong";
      break;
    case common::CredentialError::Kind::kUnavailable:
      kind = "NoStorageAccess";
      break;
    case common::CredentialError::Kind::kPlatform:
      kind = "PlatformFailure";
      break;
  }
  return std::string(kind) + "(" + error.message() + ")";
}

}  // namespace

std::optional<SessionUser> user_from_token(std::string_view token,
                                           std::chrono::system_clock::time_point now) {
  // Zero seconds left already counts as expired, so an `exp` equal to `now` is refused and one a
  // second later passes. When no remaining time comes back, as for a token without `exp`, the
  // claims alone decide.
  if (std::optional<std::int64_t> left = token_expiry(token, now); left && *left <= 0) {
    log::info(kAuthLogTarget, "Token expired - rejecting");
    return std::nullopt;
  }
  std::optional<records::TokenUser> claims = records::token_user(token);
  if (!claims)
    return std::nullopt;
  return SessionUser{std::move(claims->id), std::move(claims->username), std::move(claims->email),
                     std::move(claims->role), claims->must_change_password};
}

void store_token(const AuthServices& services,
                 const std::optional<std::filesystem::path>& config_folder,
                 std::string_view server_url, std::string_view username, std::string_view token) {
  auto entry = common::credential_entry(server_url, username);
  if (!entry) {
    log::error(kAuthLogTarget,
               "Failed to create keyring entry: " + keyring_failure_text(entry.error()));
    return;
  }
  // This comes before any change to config.toml: a failed write returns with the file as it was,
  // so a plain token there is not dropped before the store holds one.
  if (auto written = services.credentials->write_secret(*entry, token); !written) {
    // Kept in memory only: the session survives until the process ends.
    log::error(kAuthLogTarget,
               "Failed to store token in keyring: " + keyring_failure_text(written.error()));
    return;
  }
  log::info(kAuthLogTarget, "Token stored in keyring for user '" + std::string(username) + "'");
  // The store holds it now, so a plain copy from older versions can go.
  // Saving never writes the credential keys, so a load and save drops it.
  CommandResult<AppConfig> file = load_startup_config(config_folder);
  // The file is rewritten only when it still carries a plain token. A file that fails to load is
  // passed over without a log line.
  if (file && file->auth_token) {
    if (auto saved = save_config_to(config_folder, *file); !saved) {
      log::warn(kAuthLogTarget, "Failed to remove the plain token from config.toml: " +
                                    saved.error().display_text());
    }
  }
}

void delete_stored_token(const AuthServices& services, std::string_view server_url,
                         std::string_view username) {
  // The caller gets no sign of a failure, so the entry may still exist after this call.
  if (auto entry = common::credential_entry(server_url, username)) {
    (void)services.credentials->delete_credential(*entry);
  }
}

AppConfig load_scoped_config(const std::optional<std::filesystem::path>& folder,
                             std::string_view server_url, std::string_view username) {
  CommandResult<AppConfig> loaded = folder ? load_app_config_in(*folder, server_url, username)
                                           : load_app_config(server_url, username);
  if (!loaded) {
    log::error(kAccountsLogTarget, "load_for_scope(" + std::string(server_url) + ", " +
                                       std::string(username) + ") failed (" +
                                       loaded.error().display_text() +
                                       "): falling back to a minimal scoped config");
    // The fallback carries the server and user name that were asked for, so the result still
    // belongs to this account.
    AppConfig config = AppConfig::defaults();
    config.default_server_url = std::string(server_url);
    config.default_username = std::string(username);
    return config;
  }
  // Cleared in the returned copy only; nothing is written to the file here.
  loaded->auth_token.reset();
  loaded->auth_username.reset();
  return std::move(*loaded);
}

CommandResult<AppConfig> load_startup_config(const std::optional<std::filesystem::path>& folder) {
  return folder ? load_config_at_startup_in(*folder) : load_config_at_startup();
}

CommandResult<void> save_config_to(const std::optional<std::filesystem::path>& folder,
                                   const AppConfig& config) {
  return folder ? save_app_config_in(*folder, config) : save_app_config(config);
}

CommandResult<HttpClient> shared_client(const AppState& state) {
  if (!state.client)
    return std::unexpected(CommandError::network_error("no server client in this process"));
  return *state.client;
}

}  // namespace quarvane::desktop
