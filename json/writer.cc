#include "json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/large_buffer.h"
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

// True when none of the eight bytes at `p` is escaped: none below 0x20,
// none a quotation mark or a reverse solidus. Each test is exact for the
// word as a whole: a borrow can only mark bytes above one that matched.
inline bool plain_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const auto zero_byte = [](std::uint64_t x) {
    return (x - kOnes) & ~x & kHigh;
  };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'))) == 0;
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // The length first, then the bytes through a pointer into room made once:
  // a text of millions of line breaks (a source file) would otherwise pay a
  // bounds-checked append and two pushes per break, and the buffer's
  // regrowth on top. Eight bytes at a time where none needs escaping.
  const std::size_t n = text.size();
  const char* in = text.data();
  std::size_t length = n + 2;
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n && plain_word(in + i)) {
      i += 8;
      continue;
    }
    const char escape = kEscape[static_cast<unsigned char>(in[i++])];
    length += escape == 0 ? 0 : escape == 'u' ? 5 : 1;
  }
  const std::size_t at = out.size();
  // A long text leaves room behind it for the rest of its document, which
  // would otherwise double the buffer and copy the text once more.
  if (at + length > out.capacity())
    out.reserve(std::max(2 * out.capacity(), at + length + length / 8));
  out.resize_and_overwrite(at + length, [&](char* buffer, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char* p = buffer + at;
    *p++ = '"';
    for (std::size_t i = 0; i < n;) {
      if (i + 8 <= n && plain_word(in + i)) {
        std::memcpy(p, in + i, 8);
        p += 8;
        i += 8;
        continue;
      }
      const unsigned char c = static_cast<unsigned char>(in[i++]);
      const char escape = kEscape[c];
      if (escape == 0) {
        *p++ = static_cast<char>(c);
        continue;
      }
      *p++ = '\\';
      *p++ = escape;
      if (escape == 'u') {
        *p++ = '0';
        *p++ = '0';
        *p++ = kDigits[c >> 4];
        *p++ = kDigits[c & 0xF];
      }
    }
    *p++ = '"';
    return size;
  });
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
  separate_item();
}

// The comma before every item but a container's first, and in the pretty
// form its line.
void JsonWriter::separate_item() {
  if (!first_)
    out_.push_back(',');
  first_ = false;
  if (pretty_)
    new_line();
}

void JsonWriter::key(std::string_view name) {
  separate_item();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::quoted_key(std::string_view quoted_with_colon) {
  separate_item();
  out_ += quoted_with_colon;
  if (pretty_)
    out_.push_back(' ');
  after_key_ = true;
}

void JsonWriter::make_room_for_rest(std::size_t since, std::size_t items_written,
                                    std::size_t items_total) {
  assert(items_written > 0 && items_total > items_written && out_.size() >= since);
  const std::size_t per_item = (out_.size() - since) / items_written + 1;
  const std::size_t rest = per_item * (items_total - items_written);
  // An eighth more than the sample says: later items may be longer, and room
  // left unused is never touched, so it costs no memory.
  common::reserve_large(out_, out_.size() + rest + rest / 8);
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
