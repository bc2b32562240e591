#include "desktop/api/token_expiry.h"

#include <string>
#include <vector>

namespace quarvane::desktop {
namespace {

int sextet(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == (url_safe ? '-' : '+'))
    return 62;
  if (c == (url_safe ? '_' : '/'))
    return 63;
  return -1;
}

// Strict base64: the given alphabet, unused low bits zero; `padded` demands
// exactly the "=" the data needs, otherwise none is allowed.
std::optional<std::string> decode_base64(std::string_view text, bool url_safe, bool padded) {
  if (padded) {
    if (text.size() % 4 != 0)
      return std::nullopt;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=')
      ++pads;
    text.remove_suffix(pads);
    // One "=" follows three characters of a last group, two follow two.
    if (pads > 0 && text.size() % 4 != 4 - pads)
      return std::nullopt;
  }
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = sextet(c, url_safe);
    if (value < 0)
      return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<json::JsonValue> decode_jwt_payload(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = token.find('.', start);
    parts.push_back(
        token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (parts.size() != 3)
    return std::nullopt;
  std::optional<std::string> bytes = decode_base64(parts[1], true, false);
  if (!bytes)
    bytes = decode_base64(parts[1], false, true);
  if (!bytes)
    return std::nullopt;
  json::JsonResult<json::JsonValue> claims = json::parse_json(*bytes);
  if (!claims)
    return std::nullopt;
  return std::move(*claims);
}

std::optional<std::int64_t> token_expiry(std::string_view token,
                                         std::chrono::system_clock::time_point now) {
  std::optional<json::JsonValue> claims = decode_jwt_payload(token);
  if (!claims)
    return std::nullopt;
  const json::JsonValue* exp = claims->find("exp");
  if (exp == nullptr || exp->kind() != json::JsonValue::Kind::kInt)
    return std::nullopt;
  std::optional<std::int64_t> expiry = exp->as_i64();
  if (!expiry)
    return std::nullopt;
  std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return *expiry - seconds;
}

std::optional<std::int64_t> token_expiry(std::string_view token) {
  return token_expiry(token, std::chrono::system_clock::now());
}

}  // namespace quarvane::desktop
