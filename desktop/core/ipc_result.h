// Command results as the web interface receives them: the success value of
// a command written as compact JSON, straight from the typed value by its
// JsonCodec; no tree is built first.
//
//   nothing        null
//   boolean        true / false
//   integers       decimal, "-" when negative
//   text           a JSON string
//   bytes          an array of numbers 0..255 ([] when empty)
//   optional       null when absent
//   list           an array, in order
//   record         an object, keys in declaration order, absent as null
//   any value      as json::JsonValue writes it (object keys in byte order)
//
// Text that is not valid UTF-8 (a file name from the disk) never makes the
// body invalid: each broken sequence is replaced by one U+FFFD.
//
// A failed command never comes here: its CommandError answers with
// command_error_to_json. Success and failure are told apart by the call
// resolving or being rejected, never by the body.
#ifndef QUARVANE_DESKTOP_CORE_IPC_RESULT_H_
#define QUARVANE_DESKTOP_CORE_IPC_RESULT_H_

#include <string>

#include "json/json.h"

namespace quarvane::desktop {

// `text` when it is valid UTF-8, else a copy with every broken sequence
// replaced by U+FFFD.
std::string valid_utf8_text(std::string text);

// The reply body of a success value: compact JSON text. Writing a value of
// the kinds above cannot fail.
template <class T>
std::string command_result_json(const T& value) {
  return valid_utf8_text(json::encode_json(value));
}
// A command that returns nothing.
inline std::string command_result_json() {
  return "null";
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_IPC_RESULT_H_
