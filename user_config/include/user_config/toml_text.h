// TOML text as the writers of the shared files put it.
#ifndef QUARVANE_USER_CONFIG_TOML_TEXT_H_
#define QUARVANE_USER_CONFIG_TOML_TEXT_H_

#include <string>
#include <string_view>

namespace quarvane::user_config {

// `text` as a basic (double-quoted) TOML string: quote, backslash and the
// control characters escaped, everything else (UTF-8 included) as it is.
std::string toml_basic_string(std::string_view text);

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_TOML_TEXT_H_
