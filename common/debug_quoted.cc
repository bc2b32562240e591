/*
 * Puts text in double quotes and escapes quotes, backslashes and ASCII control characters, so that
 * the result stays on one line and its end is unambiguous.
 */
#include "common/debug_quoted.h"

namespace quarvane::common {

std::string debug_quoted(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Room for the two quotes; escapes make the string grow further.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        const unsigned v = static_cast<unsigned char>(c);
        if (v < 0x20 || v == 0x7F) {
          out += "\\u{";
          if (v >= 0x10)
            out.push_back(kDigits[v >> 4]);
          out.push_back(kDigits[v & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quarvane::common
