// For the record tests: what decoding a text as T gives, as one line to
// compare with a table's expectation ("ok " and the record written back, or
// the error's text).
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"

namespace quarvane::json {

template <class T>
std::string outcome(std::string_view text) {
  auto value = decode_json<T>(text);
  return value ? "ok " + encode_json(*value) : value.error().text();
}

}  // namespace quarvane::json
