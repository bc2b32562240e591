/*
 * Writes a double as decimal text in two layouts that share one source of digits.
 * shortest_digits() cuts the scientific output of std::to_chars into sign, digits and point, and
 * the two formatters then decide where zeros, the point and an exponent go. The value must be
 * finite, since the split relies on finding an `e` in the text.
 */
#include "json/number_text.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quarvane::json {
namespace {

// The shortest round-trip digits of |value| and its decimal exponent: value
// == 0.d1d2d3... * 10^point, i.e. `point` digits stand before the decimal point.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Digits shortest_digits(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  Digits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  for (const char c : mantissa) {
    if (c != '.')
      out.digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Scientific form keeps one digit before its point, so point is one more than its exponent:
  // 1.5e+00 gives digits 15 and point 1.
  out.point = exponent + 1;
  if (out.digits == "0")
    out.point = 1;
  return out;
}

}  // namespace

void append_shortest_double(std::string& out, double value) {
  const Digits d = shortest_digits(value);
  if (d.negative)
    out.push_back('-');
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;  // 10^(kk-1) <= |value| < 10^kk
  // 1500 has digits 15 and kk 4, so two zeros are added; 1e16 has kk 17 and takes the exponent
  // form.
  if (length <= kk && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(d.digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.00001 has kk -4 and gets four zeros after the point; 0.000001 has kk -5 and becomes 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out.push_back(d.digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

// No exponent at any size: 1e20 has point 21 and one digit, so twenty zeros follow the 1, then
// `.0`.
std::string format_plain_decimal(double value) {
  const Digits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  const int length = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace quarvane::json
