#include "cli/session/token_claims.h"

#include <string>
#include <vector>

#include "cli/api/json_value.h"
#include "common/base64.h"

namespace quarvane::cli {

namespace {

std::optional<std::vector<std::uint8_t>> decode_payload(std::string_view text) {
  if (text.find('=') == std::string_view::npos) {
    if (auto bytes = common::base64_decode(text, common::Base64Alphabet::kUrlSafe))
      return bytes;
  }
  // The fallback is standard base64 in its canonical, padded form only.
  if (text.size() % 4 != 0)
    return std::nullopt;
  return common::base64_decode(text, common::Base64Alphabet::kStandard);
}

std::optional<std::string> text_claim(const JsonValue& claims, std::string_view name) {
  const JsonValue* value = claims.find(name);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return *value->as_string();
}

std::optional<std::string> integer_claim(const JsonValue& claims, std::string_view name) {
  const JsonValue* value = claims.find(name);
  if (value == nullptr)
    return std::nullopt;
  if (value->kind() != JsonValue::Kind::kInt && value->kind() != JsonValue::Kind::kUint) {
    return std::nullopt;
  }
  auto number = value->as_i64();
  if (!number)
    return std::nullopt;
  return std::to_string(*number);
}

}  // namespace

std::optional<SessionUser> user_from_token(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos)
    return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto payload = decode_payload(token.substr(first + 1, second - first - 1));
  if (!payload)
    return std::nullopt;
  auto claims = parse_json_value(
      std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!claims || !claims->is_object())
    return std::nullopt;

  // Both claims are tried as text before either is tried as a number.
  std::optional<std::string> id = text_claim(*claims, "sub");
  if (!id)
    id = text_claim(*claims, "user_id");
  if (!id)
    id = integer_claim(*claims, "sub");
  if (!id)
    id = integer_claim(*claims, "user_id");
  if (!id)
    return std::nullopt;
  auto username = text_claim(*claims, "username");
  if (!username)
    return std::nullopt;
  return SessionUser{std::move(*id), std::move(*username), text_claim(*claims, "email"),
                     text_claim(*claims, "role").value_or("user")};
}

}  // namespace quarvane::cli
