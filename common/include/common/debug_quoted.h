// Text as error messages and log records quote it: between double quotes,
// with quotes, backslashes and control bytes escaped, so a value holding a
// line break or a terminal escape cannot forge or garble what a reader sees.
// Other bytes, UTF-8 included, pass unchanged.
#ifndef QUARVANE_COMMON_DEBUG_QUOTED_H_
#define QUARVANE_COMMON_DEBUG_QUOTED_H_

#include <string>
#include <string_view>

namespace quarvane::common {

// `\"`, `\\`, `\n`, `\r`, `\t`, `\0`, and `\u{1b}` (lowercase hex, no leading
// zeros) for any other byte below 0x20 and for 0x7f.
std::string debug_quoted(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_DEBUG_QUOTED_H_
