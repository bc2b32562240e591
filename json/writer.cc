#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "json/number_text.h"

namespace quarvane::json {
namespace {

// 0: written as it is; otherwise the character after the reverse solidus
// ('u' for the six-character form).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

template <class Int>
void append_integer(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char escape = kEscape[static_cast<unsigned char>(text[i])];
    if (escape == 0)
      continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      static constexpr char kDigits[] = "0123456789abcdef";
      const unsigned v = static_cast<unsigned char>(text[i]);
      out += "00";
      out.push_back(kDigits[v >> 4]);
      out.push_back(kDigits[v & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void JsonWriter::new_line() {
  out_.push_back('\n');
  out_.append(2 * outer_first_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (outer_first_.empty())
    return;  // the top-level value
  if (!first_)
    out_.push_back(',');
  first_ = false;
  if (pretty_)
    new_line();
}

void JsonWriter::key(std::string_view name) {
  if (!first_)
    out_.push_back(',');
  first_ = false;
  if (pretty_)
    new_line();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  outer_first_.push_back(first_);
  first_ = true;
}

void JsonWriter::close(char bracket) {
  const bool empty = first_;
  first_ = outer_first_.back();
  outer_first_.pop_back();
  if (pretty_ && !empty)
    new_line();
  out_.push_back(bracket);
}

void JsonWriter::int64(std::int64_t value) {
  before_value();
  append_integer(out_, value);
}

void JsonWriter::uint64(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void JsonWriter::number(double value) {
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  append_shortest_double(out_, value);
}

}  // namespace quarvane::json
