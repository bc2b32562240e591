// The three machine-readable output forms subcommands share. Results go to
// standard output; everything else goes to standard error.
//
// A result document is a json::JsonValue whose objects are built in the
// ordered form (JsonValue::ordered: keys in the order the command gives them),
// or a record (keys in declaration order). Text from the file system may hold
// ill-formed UTF-8; the printed document has each ill-formed sequence
// replaced by U+FFFD, so the output step never fails after the work is done.
#ifndef QUARVANE_CLI_OUTPUT_OUTPUT_H_
#define QUARVANE_CLI_OUTPUT_OUTPUT_H_

#include <string>
#include <string_view>

#include "json/json.h"

namespace quarvane::cli {

using json::JsonValue;

// The text as it may be shown on a terminal: control characters (U+0000 to
// U+001F, U+007F to U+009F) written as \t, \n, \r or \xHH (\u00HH for the
// two-byte ones), and every byte that is not part of valid UTF-8 as \xHH;
// everything else as it is. Paths and other outside texts go through it in
// text output, so a file name cannot forge a line or steer the terminal with
// an escape sequence. Applying it twice changes nothing more.
std::string terminal_text(std::string_view text);

// {"success": true, "message": "..."} — for results that are only a message.
std::string success_line(std::string_view message);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one for each
// maximal ill-formed part), unchanged when it is well formed.
std::string printable_json(std::string text);

// Two-space indentation, ": " between key and value, [] and {} when empty.
template <class T>
std::string pretty_json(const T& document) {
  return printable_json(json::encode_json_pretty(document));
}
// One line, no spaces.
template <class T>
std::string compact_json(const T& document) {
  return printable_json(json::encode_json(document));
}

// Writes `line` and a line feed to standard output.
void print_result_line(std::string_view line);

// Write the document (and a line feed) to standard output.
void print_success_line(std::string_view message);
template <class T>
void print_pretty_json(const T& document) {
  print_result_line(pretty_json(document));
}
template <class T>
void print_compact_json(const T& document) {
  print_result_line(compact_json(document));
}

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_OUTPUT_OUTPUT_H_
