/*
 * Maps the type of a parsed TOML node to a fixed word for use in text; tables are called map and
 * arrays sequence. The returned views point to string literals, so they stay valid after the node
 * is gone.
 */
#include "common/toml_kind.h"

namespace quarvane::common {

std::string_view toml_kind_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::none:
      break;
  }
  // Reached for a node of type none.
  return "value";
}

}  // namespace quarvane::common
