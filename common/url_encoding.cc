/*
 * Encodes text for URLs and form bodies one byte at a time, so a multi-byte UTF-8 character
 * becomes several escapes. The encoders share one escape writer and differ in which bytes they
 * leave alone.
 */
#include "common/url_encoding.h"

namespace quarvane::common {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char c) {
  // High nibble first: '/' is 0x2F and gives %2F.
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

bool is_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      append_escaped(out, c);
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  // percent_encode leaves dots alone, so the two segments that mean "here" and "parent" in a path
  // are spelled out.
  if (text == ".")
    return "%2E";
  if (text == "..")
    return "%2E%2E";
  return percent_encode(text);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Unlike percent_encode, this keeps '*' and escapes '~'. A literal '+' becomes %2B, so it
    // cannot be mistaken for a space.
    if (is_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      append_escaped(out, c);
  }
  return out;
}

}  // namespace quarvane::common
