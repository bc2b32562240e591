#include "cli/app/output.h"

#include <cstdio>

#include "cli/workspace/unicode_text.h"

namespace quarvane::cli {

std::string success_line(std::string_view message) {
  std::string line = "{\"success\": true, \"message\": ";
  json::append_json_string(line, message);
  line += '}';
  return line;
}

// Replacing in the whole text gives what replacing in each string would: the
// text outside strings is ASCII, and an ASCII byte (a quotation mark, the
// backslash of an escape) always ends an ill-formed sequence.
std::string printable_json(std::string text) {
  if (is_valid_utf8(text))
    return text;
  return lossy_utf8(text);
}

void print_result_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_success_line(std::string_view message) {
  print_result_line(success_line(message));
}

}  // namespace quarvane::cli
