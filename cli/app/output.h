// The three machine-readable output forms subcommands share. Results go to
// standard output; everything else goes to standard error.
#ifndef QUARVANE_CLI_APP_OUTPUT_H_
#define QUARVANE_CLI_APP_OUTPUT_H_

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quarvane::cli {

// Members keep the order they were added in: records list their fields in
// declaration order, built objects in the order the command chooses.
using OutputJson = nlohmann::ordered_json;

// The contents of a JSON string: quotation mark and backslash escaped,
// control characters as \n \r \t \b \f or \u00XX (lowercase hex), all other
// characters (UTF-8 included) as they are.
std::string escape_json_string(std::string_view text);

// The text as it may be shown on a terminal: control characters (U+0000 to
// U+001F, U+007F to U+009F) written as \t, \n, \r or \xHH (\u00HH for the
// two-byte ones), and every byte that is not part of valid UTF-8 as \xHH;
// everything else as it is. Paths and other outside texts go through it in
// text output, so a file name cannot forge a line or steer the terminal with
// an escape sequence. Applying it twice changes nothing more.
std::string terminal_text(std::string_view text);

// {"success": true, "message": "..."} — for results that are only a message.
std::string success_line(std::string_view message);

// Two-space indentation, ": " between key and value, [] and {} when empty.
std::string pretty_json(const OutputJson& document);
// One line, no spaces.
std::string compact_json(const OutputJson& document);

// Write the document (and a line feed) to standard output.
void print_success_line(std::string_view message);
void print_pretty_json(const OutputJson& document);
void print_compact_json(const OutputJson& document);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_APP_OUTPUT_H_
