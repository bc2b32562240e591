// The three gatekeepers every server command passes: each renews the active
// token when less than 30 minutes of it remain, then hands out an ApiClient
// bound to the active session.
//
// A client carries the token of the session whose server it talks to and
// nothing else. Servers are the same when scheme, host and port are: when
// the open repository lives on another server than the active session, its
// own account's session is used if that is signed in, and otherwise the
// command fails with ACCOUNT_REAUTH_REQUIRED (naming the repository's
// account) rather than sending the active token to a foreign server. No
// token ever goes over plain http, except to this machine.
//
//   require_client        a token                NOT_AUTHENTICATED
//   require_repo_client   + unexpired, a repo    NOT_AUTHENTICATED / REPO_NOT_FOUND "No repository
//   open" require_admin_client  + "admin" or "project_admin" (exact)
//                                                SERVER_ERROR "Admin role required"
//
// No lock is held across the renewal request or once a client is returned.
#ifndef QUARVANE_DESKTOP_CORE_GATEKEEPERS_H_
#define QUARVANE_DESKTOP_CORE_GATEKEEPERS_H_

#include <chrono>
#include <optional>
#include <string>

#include "desktop/api/api_client.h"
#include "desktop/core/app_state.h"
#include "desktop/core/auth_services.h"
#include "desktop/core/command_context.h"

namespace quarvane::desktop {

// Renew when fewer seconds than this remain.
inline constexpr std::int64_t kProactiveRenewalSeconds = 1800;

// Where the active session's requests go and with which token.
struct SessionTarget {
  std::string base_url;  // the open repository's server, else the session's
  std::string token;
  std::optional<std::string> key;  // the account key of the session the token belongs to
  std::string server_url;          // that session's server URL (for its credential entry)
  std::string username;            // that session's user name
};

// The target of the active session in `state`. NOT_AUTHENTICATED without a
// token; ACCOUNT_REAUTH_REQUIRED with the open repository's server and
// account when no signed-in session belongs to that server (the active
// token is never sent there); NETWORK_ERROR when the target is plain http
// to another machine, or no http(s) URL at all.
CommandResult<SessionTarget> session_target(const AppState& state);

// A bearer token goes over https, or over plain http to this machine only:
// NETWORK_ERROR naming the refusal otherwise.
CommandResult<void> check_bearer_destination(std::string_view base_url);

// Renews the active token when it expires within kProactiveRenewalSeconds,
// by the context's clock. Never fails; failures leave the old token in place.
asio::awaitable<void> ensure_fresh_token(const CommandContext& ctx);

// What CommandContext::client(), repo_client() and admin_client() return.
asio::awaitable<CommandResult<ApiClient>> require_client(const CommandContext& ctx);
asio::awaitable<CommandResult<ApiClient>> require_repo_client(const CommandContext& ctx);
asio::awaitable<CommandResult<ApiClient>> require_admin_client(const CommandContext& ctx);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_GATEKEEPERS_H_
