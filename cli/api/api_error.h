// The two helpers that turn every failed server request into a CliError, so
// that every server failure of the command line reads the same way.
#ifndef QUARVANE_CLI_API_API_ERROR_H_
#define QUARVANE_CLI_API_API_ERROR_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/api/http_client.h"
#include "cli/cli_error.h"

namespace quarvane::cli {

inline constexpr std::string_view kTooManyRequestsText =
    "Too many requests - please wait a moment and retry";

// A reply whose status lies outside 200-299: 401 is NotAuthenticated, 403
// Server "Permission denied: {message}", 429 Server with kTooManyRequestsText,
// anything else Server with the message. The message is the body's `error`
// text when the body is exactly an ApiError, else "HTTP {status}: {body}"
// ("HTTP {status}" for an empty body).
CliError map_api_error(std::uint16_t status, std::string_view body);

// A failure to send, receive or decode: Http with the failure's text and
// ": {cause}" for every cause in turn, so a refused pin's text survives.
CliError format_error_chain(HttpFailure failure);

// "404 Not Found"; "599 <unknown status code>" for a code without a
// registered reason phrase.
std::string http_status_text(std::uint16_t status);

// The body of an error reply as text: bytes that are not UTF-8 become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The server's `error` text when `body` is exactly one JSON object with a
// text `error` member (other members passed over, `error` twice refused).
std::optional<std::string> decode_api_error(std::string_view body);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_API_ERROR_H_
