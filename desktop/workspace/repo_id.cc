/*
 * Checks the sign and digits by hand, then leaves the conversion and its range check to
 * from_chars.
 */
#include "desktop/workspace/repo_id.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace quarvane::desktop {

std::optional<std::int64_t> parse_repo_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a minus but no plus, so only the minus is put back. Converting it with the
  // digits lets -9223372036854775808 through, whose digits alone would overflow.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size())
    return std::nullopt;
  return value;
}

}  // namespace quarvane::desktop
