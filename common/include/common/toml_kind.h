// The word for a TOML value's kind in the messages of every TOML reader we
// have, in the words the JSON reader uses for the same kinds.
#ifndef QUARVANE_COMMON_TOML_KIND_H_
#define QUARVANE_COMMON_TOML_KIND_H_

#include <string_view>

#include <toml++/toml.h>

namespace quarvane::common {

// "map", "sequence", "string", "integer", "floating point", "boolean",
// "date", "time", "datetime"; "value" for anything else.
std::string_view toml_kind_name(const toml::node& node);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_TOML_KIND_H_
