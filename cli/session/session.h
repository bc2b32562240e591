// The signed-in state of the command line: the session token kept in the
// credential store under (server, user name), and the Session every server
// command starts from. Nothing is kept between runs: each call reads the
// store and config.toml afresh.
//
// Tokens never go to a file. When no credential store is reachable, reading
// falls back only to the legacy config.toml keys, and storing fails with a
// clear error.
#ifndef QUARVANE_CLI_SESSION_SESSION_H_
#define QUARVANE_CLI_SESSION_SESSION_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/api/api_client.h"
#include "cli/api/wire_records.h"
#include "cli/cli_error.h"
#include "common/credential_store.h"

namespace quarvane::cli {

struct Session {
  ApiClient api;     // base URL without trailing "/", bearer token set
  SessionUser user;  // as the token's claims give it
};

// The token stored for (server, user), else the legacy config.toml token of
// `user` when that file's default_server_url is this server (trailing "/"
// aside); nothing on any failure.
std::optional<std::string> read_stored_token(common::CredentialStore& store,
                                             std::string_view server_url, std::string_view user);

// Stores `token` for (server, user), reads it back, and when it reads back
// byte for byte the same scrubs the legacy keys from config.toml. A refused
// entry, an over-long token, an unreachable store or a token that reads back
// differently is CliError::Other ("Could not store the session token: {}"),
// and nothing is written anywhere else.
CliResult<void> store_token(common::CredentialStore& store, std::string_view server_url,
                            std::string_view user, std::string_view token);

// Deletes the entry (errors ignored) and scrubs config.toml.
void delete_stored_token(common::CredentialStore& store, std::string_view server_url,
                         std::string_view user);

// Restores the session of `user` (the default user when empty) on
// `server_url`: stored token, claims, pinned client, and one validating
// GET /api/repositories. No token is NotAuthenticated, except when no
// credential store is reachable: that is Other, saying so. A 401 there deletes the stored token;
// any other failure is returned unchanged and leaves it.
CliResult<Session> require_session(common::CredentialStore& store, std::string_view server_url,
                                   std::string_view user);
// The default server and user of config.toml; NotAuthenticated at once when
// either is missing.
CliResult<Session> restore_session(common::CredentialStore& store);

// The same over the system credential store.
CliResult<Session> require_session(std::string_view server_url, std::string_view user);
CliResult<Session> restore_session();

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_SESSION_SESSION_H_
