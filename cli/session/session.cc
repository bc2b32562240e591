#include "cli/session/session.h"

#include <iostream>

#include "cli/session/token_claims.h"
#include "cli/session/user_config.h"
#include "cli/trust/pinned_verifier.h"
#include "cli/trust/refused_certificate.h"

namespace quarvane::cli {

namespace {

struct TokenLookup {
  std::optional<std::string> token;
  std::optional<common::CredentialError> store_error;  // why the store gave none
};

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/')
    url.remove_suffix(1);
  return url;
}

// The legacy token of config.toml names a user but no server: it belongs to
// the one server the same file names, and is never sent anywhere else.
std::optional<std::string> legacy_token_for(std::string_view server_url, std::string_view user) {
  const std::string named = load_shared_config().default_server_url;
  if (named.empty() || without_trailing_slashes(named) != without_trailing_slashes(server_url)) {
    return std::nullopt;
  }
  return read_legacy_token(user);
}

TokenLookup look_up_token(common::CredentialStore& store, std::string_view server_url,
                          std::string_view user) {
  TokenLookup lookup;
  auto entry = common::credential_entry(server_url, user);
  if (entry) {
    auto secret = store.read_secret(*entry);
    if (secret) {
      lookup.token = std::move(*secret);
      return lookup;
    }
    lookup.store_error = secret.error();
  } else {
    lookup.store_error = entry.error();
  }
  lookup.token = legacy_token_for(server_url, user);
  return lookup;
}

}  // namespace

std::optional<std::string> read_stored_token(common::CredentialStore& store,
                                             std::string_view server_url, std::string_view user) {
  return look_up_token(store, server_url, user).token;
}

CliResult<void> store_token(common::CredentialStore& store, std::string_view server_url,
                            std::string_view user, std::string_view token) {
  auto entry = common::credential_entry(server_url, user);
  if (!entry) {
    return std::unexpected(
        CliError::other("Could not store the session token: " + entry.error().message()));
  }
  if (auto written = store.write_secret(*entry, token); !written) {
    return std::unexpected(
        CliError::other("Could not store the session token: " + written.error().message()));
  }
  // Only a token that reads back unchanged is kept: a store that mangled it
  // (an encoding lost on the way) would leave a sign-in that never works.
  auto kept = store.read_secret(*entry);
  if (!kept) {
    return std::unexpected(
        CliError::other("Could not store the session token: " + kept.error().message()));
  }
  if (*kept != token) {
    return std::unexpected(CliError::other(
        "Could not store the session token: the credential store gave back a different token"));
  }
  scrub_config_credentials();
  return {};
}

void delete_stored_token(common::CredentialStore& store, std::string_view server_url,
                         std::string_view user) {
  if (auto entry = common::credential_entry(server_url, user))
    (void)store.delete_credential(*entry);
  scrub_config_credentials();
}

CliResult<Session> require_session(common::CredentialStore& store, std::string_view server_url,
                                   std::string_view user) {
  std::string name(user);
  if (name.empty())
    name = load_shared_config().default_username;
  if (name.empty())
    return std::unexpected(CliError::not_authenticated());
  auto [token, store_error] = look_up_token(store, server_url, name);
  if (!token) {
    // Not signing in again would not help when there is no store to read.
    if (store_error && store_error->kind() == common::CredentialError::Kind::kUnavailable) {
      return std::unexpected(
          CliError::other("Could not read the session token: " + store_error->message()));
    }
    return std::unexpected(CliError::not_authenticated());
  }
  // A token whose claims cannot be read stays stored: it is not known bad.
  auto claims = user_from_token(*token);
  if (!claims)
    return std::unexpected(CliError::not_authenticated());

  ApiClient api = build_pinned_client(server_url);
  api.set_token(std::move(*token));
  auto validated = api.list_repositories();
  if (!validated) {
    // The first request of every command: a refused certificate is told
    // here, once, for all of them.
    if (const std::optional<PinFailure>& pin = api.last_pin_failure())
      return std::unexpected(refused_certificate(*pin, server_url, std::cerr));
    if (validated.error().kind() == CliError::Kind::kNotAuthenticated) {
      delete_stored_token(store, server_url, name);
    }
    return std::unexpected(std::move(validated.error()));
  }
  return Session{std::move(api), std::move(*claims)};
}

CliResult<Session> restore_session(common::CredentialStore& store) {
  const SharedConfig config = load_shared_config();
  if (config.default_server_url.empty() || config.default_username.empty()) {
    return std::unexpected(CliError::not_authenticated());
  }
  return require_session(store, config.default_server_url, config.default_username);
}

CliResult<Session> require_session(std::string_view server_url, std::string_view user) {
  auto store = common::make_system_credential_store();
  return require_session(*store, server_url, user);
}

CliResult<Session> restore_session() {
  auto store = common::make_system_credential_store();
  return restore_session(*store);
}

}  // namespace quarvane::cli
