// JsonValue: a parsed JSON document of any kind, for the replies the client
// reads as a whole (checkout, commit, lock release) and for request bodies.
// Objects keep their keys in ascending byte order, so a body written from a
// JsonValue is compact with sorted keys, as the server expects.
#ifndef QUARVANE_CLI_API_JSON_VALUE_H_
#define QUARVANE_CLI_API_JSON_VALUE_H_

#include <string>
#include <string_view>

#include "json/value.h"

namespace quarvane::cli {

using json::JsonValue;

// Exactly one JSON value followed by nothing but white space; arrays and
// objects nested 128 or more deep are refused.
inline json::JsonResult<JsonValue> parse_json_value(std::string_view text) {
  return json::parse_json(text);
}

// Compact text (no blanks or line breaks), keys in ascending byte order.
inline std::string write_compact(const JsonValue& value) {
  return json::to_json(value);
}

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_JSON_VALUE_H_
