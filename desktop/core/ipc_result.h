// Command results as the web interface receives them: the success value of
// a command written as compact JSON, built straight from the typed value.
//
//   nothing        null
//   boolean        true / false
//   integers       decimal, "-" when negative
//   text           a JSON string
//   bytes          an array of numbers 0..255 ([] when empty)
//   optional       null when absent
//   list           an array, in order
//   record         an object, keys in declaration order, absent as null
//
// A failed command never comes here: its CommandError answers with
// command_error_to_json. Success and failure are told apart by the call
// resolving or being rejected, never by the body.
#ifndef QUARVANE_DESKTOP_API_COMMAND_RESULT_H_
#define QUARVANE_DESKTOP_API_COMMAND_RESULT_H_

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace quarvane::desktop {

// The reply body of a success value: compact JSON text. Writing a value of
// the kinds above cannot fail.
template <class T>
std::string command_result_json(const T& value) {
  return json::encode_json(value);
}
// A command that returns nothing.
inline std::string command_result_json() {
  return "null";
}

// The same value as the dispatcher's JSON tree (object members keep the
// written order), or the writer's error text, with which the call is then
// rejected as a bare JSON string.
template <class T>
std::expected<nlohmann::ordered_json, std::string> command_result_value(const T& value) {
  try {
    return nlohmann::ordered_json::parse(command_result_json(value));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_COMMAND_RESULT_H_
