// Bringing back, without asking for passwords, a session for every account
// that was signed in when the program last ran: each account's token from
// the credential store (the single account of an older configuration also
// from a plain `auth_token`, which is then moved into the store; an entry
// kept under the user name alone moves under the one account of that name),
// checked
// against its own server, renewed when it expires within seven days. An
// account its server refuses (401) loses its stored token and is marked
// signed out; one whose server cannot be reached keeps its token. Never
// fails: every problem only affects the account concerned.
#ifndef QUARVANE_DESKTOP_AUTH_SESSION_RESTORE_H_
#define QUARVANE_DESKTOP_AUTH_SESSION_RESTORE_H_

#include <optional>

#include "desktop/core/auth_services.h"
#include "desktop/core/command_context.h"

namespace quarvane::desktop {

// Renew a restored token when fewer seconds than this remain.
inline constexpr std::int64_t kRestoreRenewalSeconds = 604800;

// The active user after the restore, or nothing when no session exists.
// Tokens are read and kept through the context's services.
asio::awaitable<std::optional<SessionUser>> restore_sessions(CommandContext ctx);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_AUTH_SESSION_RESTORE_H_
