/*
 * Computes a token's remaining seconds by decoding its claims, reading exp and subtracting the
 * given time; the overload without a time supplies the system clock.
 */
#include "desktop/api/token_expiry.h"

#include "records/token_claims.h"

namespace quarvane::desktop {
std::optional<std::int64_t> token_expiry(std::string_view token,
                                         std::chrono::system_clock::time_point now) {
  std::optional<json::JsonValue> claims = records::decode_jwt_claims(token);
  if (!claims)
    return std::nullopt;
  const json::JsonValue* exp = claims->find("exp");
  // The kind is checked first, so a quoted "1" is refused, not converted.
  if (exp == nullptr || exp->kind() != json::JsonValue::Kind::kInt)
    return std::nullopt;
  std::optional<std::int64_t> expiry = exp->as_i64();
  if (!expiry)
    return std::nullopt;
  std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // With exp 2000000000 and now at 1999999000, this gives 1000.
  return *expiry - seconds;
}

std::optional<std::int64_t> token_expiry(std::string_view token) {
  return token_expiry(token, std::chrono::system_clock::now());
}

}  // namespace quarvane::desktop
