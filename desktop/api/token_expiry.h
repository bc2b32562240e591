// Reading the claims of the server's session tokens (JSON Web Tokens)
// without checking their signature: only to tell how long a token has left
// and who it names. The server stays the judge of every token.
// Pure functions of their input (and the clock); safe on any thread.
#ifndef QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_
#define QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace quarvane::desktop {

// The claims (the middle of three "."-separated parts) as a JSON value: the
// part read as base64url without padding, else as standard base64 with
// exact padding. Nothing for any fault.
std::optional<json::JsonValue> decode_jwt_payload(std::string_view token);

// `exp` minus the current time in whole seconds (negative once expired);
// nothing when `exp` is missing or not an integer within 64 bits signed.
std::optional<std::int64_t> token_expiry(std::string_view token);
std::optional<std::int64_t> token_expiry(std::string_view token,
                                         std::chrono::system_clock::time_point now);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_
