/*
 * Turns a JWT into a TokenUser by reading the claims in its middle segment. decode_jwt_claims cuts
 * that segment out, base64-decodes it and parses it as JSON; token_user then picks the fields
 * through text_claim and integer_claim. A failure at any step comes back as an empty optional with
 * no reason attached.
 */
#include "records/token_claims.h"

#include <cstdint>
#include <vector>

#include "common/base64.h"

namespace quarvane::records {
namespace {

std::optional<std::string> text_claim(const json::JsonValue& claims, std::string_view name) {
  const json::JsonValue* value = claims.find(name);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return *value->as_string();
}

// An integer within 64 bits signed, in decimal.
std::optional<std::string> integer_claim(const json::JsonValue& claims, std::string_view name) {
  const json::JsonValue* value = claims.find(name);
  if (value == nullptr)
    return std::nullopt;
  const auto kind = value->kind();
  if (kind != json::JsonValue::Kind::kInt && kind != json::JsonValue::Kind::kUint)
    return std::nullopt;
  std::optional<std::int64_t> number = value->as_i64();
  if (!number)
    return std::nullopt;
  return std::to_string(*number);
}

}  // namespace

std::optional<json::JsonValue> decode_jwt_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos)
    return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" are refused, while "a.b.c" has dots at 1
  // and 3 and yields the one character at 2.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view payload = token.substr(first + 1, second - first - 1);
  auto bytes = common::base64_decode(payload, common::Base64Alphabet::kUrlSafe,
                                     common::Base64Padding::kNone);
  if (!bytes) {
    // Tried only after the URL-safe, unpadded reading has failed, so a payload that decodes that
    // way never gets here.
    bytes = common::base64_decode(payload, common::Base64Alphabet::kStandard,
                                  common::Base64Padding::kExact);
  }
  if (!bytes)
    return std::nullopt;
  auto claims = json::parse_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims)
    return std::nullopt;
  return std::move(*claims);
}

std::optional<TokenUser> token_user(std::string_view token) {
  std::optional<json::JsonValue> claims = decode_jwt_claims(token);
  if (!claims || !claims->is_object())
    return std::nullopt;
  // Both claims are tried as text before either is tried as a number.
  std::optional<std::string> id = text_claim(*claims, "sub");
  if (!id)
    id = text_claim(*claims, "user_id");
  // {"sub":7,"user_id":"u1"} gives "u1", because the text pass has already succeeded; {"sub":7}
  // alone gives "7".
  if (!id)
    id = integer_claim(*claims, "sub");
  if (!id)
    id = integer_claim(*claims, "user_id");
  if (!id)
    return std::nullopt;
  std::optional<std::string> username = text_claim(*claims, "username");
  if (!username)
    return std::nullopt;
  const json::JsonValue* mcp = claims->find("mcp");
  // A role that is absent or not text becomes "user", and a missing mcp counts as false; neither
  // rejects the token.
  return TokenUser{std::move(*id), std::move(*username), text_claim(*claims, "email"),
                   text_claim(*claims, "role").value_or("user"),
                   mcp != nullptr && mcp->as_bool().value_or(false)};
}

}  // namespace quarvane::records
