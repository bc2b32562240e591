// map_api_error: how a failed server reply becomes a CommandError.
//
//   401        NotAuthenticated (the server's text is dropped)
//   403        PermissionDenied with the server's text
//   429        ServerError "Too many requests - please wait a moment and retry"
//   otherwise  ServerError with the server's text
//
// (map_login_error differs in the 401 alone.)
//
// The server's text is the `error` of an ApiError body, else
// "HTTP {status}: {body}", or "HTTP {status}" for an empty body, the status
// written as "404 Not Found" (or "599 <unknown status code>").
#ifndef QUARVANE_DESKTOP_API_API_ERROR_MAP_H_
#define QUARVANE_DESKTOP_API_API_ERROR_MAP_H_

#include <string>
#include <string_view>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

CommandError map_api_error(int status, std::string_view body);

// The same for a sign-in, which sends no session: its 401 is a refused
// password, AuthenticationFailed with the server's text, never an expired
// session.
CommandError map_login_error(int status, std::string_view body);

// The standard reason phrase of a status, or empty when it has none.
std::string_view status_reason(int status);
// "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

// The body as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_API_ERROR_MAP_H_
