#include "cli/app/output.h"

#include <cstdio>

#include <fmt/format.h>

namespace quarvane::cli {
namespace {

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Invalid UTF-8 from a file name must not make the output step fail; it is
// replaced rather than aborting the command after its work is done.
constexpr auto kUtf8Handling = nlohmann::ordered_json::error_handler_t::replace;

}  // namespace

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string success_line(std::string_view message) {
  return "{\"success\": true, \"message\": \"" + escape_json_string(message) + "\"}";
}

std::string pretty_json(const OutputJson& document) {
  return document.dump(2, ' ', false, kUtf8Handling);
}

std::string compact_json(const OutputJson& document) {
  return document.dump(-1, ' ', false, kUtf8Handling);
}

void print_success_line(std::string_view message) {
  print_line(success_line(message));
}
void print_pretty_json(const OutputJson& document) {
  print_line(pretty_json(document));
}
void print_compact_json(const OutputJson& document) {
  print_line(compact_json(document));
}

}  // namespace quarvane::cli
