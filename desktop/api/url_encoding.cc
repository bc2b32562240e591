/*
 * Percent-encodes text byte by byte for use in URLs, with encode_path_segment adding the dot
 * segments that percent_encode alone would pass unchanged.
 */
#include "desktop/api/url_encoding.h"

namespace quarvane::desktop {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so c >> 4 stays a valid index for bytes from 0x80 up: 0xC3 becomes %C3.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  if (text == ".")
    return "%2E";
  if (text == "..")
    return "%2E%2E";
  return percent_encode(text);
}

}  // namespace quarvane::desktop
