// What every sign-in routine does with a session token: read its claims into
// the session's user, keep it in the credential store (one entry per server
// and user name, so one name on two servers never shares a token), and the
// configuration helpers they share.
#ifndef QUARVANE_DESKTOP_CORE_SESSION_TOKEN_H_
#define QUARVANE_DESKTOP_CORE_SESSION_TOKEN_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/app_config.h"
#include "desktop/core/app_state.h"
#include "desktop/core/auth_services.h"
#include "desktop/net/http_client.h"

namespace quarvane::desktop {

// The claims of a token that has not expired at `now`: `sub` or `user_id`
// (a string preferred to an integer), `username` (required), `email`,
// `role` ("user" unless a string), `mcp` as must_change_password. Nothing
// for an expired token (one INFO line) or unusable claims (silently).
std::optional<SessionUser> user_from_token(std::string_view token,
                                           std::chrono::system_clock::time_point now);

// Keeps `token` as the secret of the entry of (server_url, username). A
// failure is logged and goes no further: the token then lives only in the
// caller's in-memory session, never in a file. After a success a plain
// `auth_token` left in config.toml by older versions is removed.
void store_token(const AuthServices& services,
                 const std::optional<std::filesystem::path>& config_folder,
                 std::string_view server_url, std::string_view username, std::string_view token);
// Deletes the entry of (server_url, username); failures are ignored.
void delete_stored_token(const AuthServices& services, std::string_view server_url,
                         std::string_view username);

// The configuration scoped to one account, without the two plain credential
// keys; on failure an ERROR line and the defaults for that account.
AppConfig load_scoped_config(const std::optional<std::filesystem::path>& folder,
                             std::string_view server_url, std::string_view username);
// config.toml merged as at start-up, from `folder` or the user's folder.
CommandResult<AppConfig> load_startup_config(const std::optional<std::filesystem::path>& folder);
CommandResult<void> save_config_to(const std::optional<std::filesystem::path>& folder,
                                   const AppConfig& config);

// The shared server client, or a NetworkError when the process has none.
CommandResult<HttpClient> shared_client(const AppState& state);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_SESSION_TOKEN_H_
