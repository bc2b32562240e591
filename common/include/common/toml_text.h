// TOML text as the writers of every TOML file we write put it.
#ifndef QUARVANE_COMMON_TOML_TEXT_H_
#define QUARVANE_COMMON_TOML_TEXT_H_

#include <string>
#include <string_view>

namespace quarvane::common {

// `text` as a basic (double-quoted) TOML string: quote, backslash and the
// control characters escaped, everything else (UTF-8 included) as it is.
std::string toml_basic_string(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_TOML_TEXT_H_
