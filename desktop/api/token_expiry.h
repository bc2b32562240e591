// How long a session token has left, from its claims
// (records/token_claims.h: read without checking the signature; the server stays
// the judge of every token). Pure functions of their input (and the clock);
// safe on any thread.
#ifndef QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_
#define QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvane::desktop {

// `exp` minus the current time in whole seconds (negative once expired);
// nothing when `exp` is missing or not an integer within 64 bits signed.
std::optional<std::int64_t> token_expiry(std::string_view token);
std::optional<std::int64_t> token_expiry(std::string_view token,
                                         std::chrono::system_clock::time_point now);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_TOKEN_EXPIRY_H_
