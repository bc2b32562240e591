/*
 * Reads JSON text with one cursor, pos_, shared by the scalar readers, the container steps and the
 * error functions. A caller looks at the next byte with peek() and calls the reader that fits it;
 * containers go through enter(), then next_element(), or next_key() and read_colon(), for each
 * item. A failure is returned as false or Step::kFailed while the first error stays recorded, so
 * callers can simply return. Its place is kept as a byte count and turned into line and column by
 * take_error(). Strings come back as views into the input or into scratch_, so a view has to be
 * used before a later string overwrites that buffer.
 */
#include "json/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_quoted.h"
#include "json/number_text.h"

namespace quarvane::json {
namespace {

constexpr char kControlCharacter[] =
    "control character (\\u0000-\\u001F) found while parsing a string";

inline bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// How a byte inside a string is handled; everything but kPlain leaves the
// fast scanning loop.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

// Entries not set here stay zero, which is kPlain because it is the first enumerator. That covers
// printable ASCII and 0x7F.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c)
    table[c] = kHigh;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  return table;
}();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
inline std::uint8_t string_class(char c) {
  return kStringClass[static_cast<unsigned char>(c)];
}

// Whether any of the eight bytes of `w` may need more than copying: a
// quotation mark, a reverse solidus, a control character or a non-ASCII byte.
// It may say yes wrongly after a byte that does need it, never no wrongly.
inline bool may_hold_special(std::uint64_t w) {
  // XOR with a repeated character turns a matching byte into zero, and subtracting one from a zero
  // byte borrows, which sets its top bit. below_space works alike: 0x1F minus 0x20 wraps to 0xFF,
  // while 0x41 gives 0x21 and stays clear. Masking with ~w drops bytes whose top bit was set
  // beforehand; the last term catches those. Byte order does not matter, as only zero or not zero
  // is asked.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t x) {
    return (x - kOnes) & ~x & kHighBits;
  };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighBits;
  return (has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | below_space |
          (w & kHighBits)) != 0;
}

// Advances `pos` over bytes that are copied as they are.
inline void skip_plain(const char* data, std::size_t size, std::size_t& pos) {
  // A word holding something special is not skipped even in part; the byte loop below then finds
  // the exact stop. The bound keeps the eight-byte load inside the input, and memcpy allows it at
  // any alignment.
  while (pos + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + pos, 8);
    if (may_hold_special(w))
      break;
    pos += 8;
  }
  while (pos < size && string_class(data[pos]) == kPlain)
    ++pos;
}

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) {
  // Checks the bound before the byte, so a sequence cut off by the end of the input counts as
  // malformed rather than being read past.
  auto cont = [&](std::size_t i) {
    return i < left && (p[i] & 0xC0) == 0x80;
  };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF)
    return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 2)
      return 0;
    // The second byte has a narrower range after some lead bytes: E0 needs A0 or more, or the form
    // would be overlong, and ED allows at most 9F, which shuts out the surrogates D800 to DFFF.
    const unsigned char lo = (c == 0xE0) ? 0xA0 : 0x80;
    const unsigned char hi = (c == 0xED) ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi)
      return 0;
    return cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 2)
      return 0;
    // F0 needs 90 or more to rule out overlong forms, and F4 at most 8F to stay within U+10FFFF.
    // C0, C1 and F5 upwards match no branch and give 0, as does ASCII, so callers come here only
    // for kHigh bytes.
    const unsigned char lo = (c == 0xF0) ? 0x90 : 0x80;
    const unsigned char hi = (c == 0xF4) ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi)
      return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Appends one code point as one to four bytes, six bits to each continuation byte: U+20AC becomes
// E2 82 AC. It does not check for surrogates; read_escape() sorts them out first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only the pointer and size are kept, so the input must outlive the reader and the views it hands
// out. The extra one on the depth matches enter(), which fails on reaching zero: with max_depth 2
// the count starts at 3, two nested containers pass and the third fails.
JsonReader::JsonReader(std::string_view input, ReaderOptions options)
    : data_(input.data()), size_(input.size()), remaining_depth_(options.max_depth + 1) {}

// Moves past white space but leaves the byte it returns unread, so repeated calls give the same
// answer. The unsigned cast keeps byte 0xFF, returned as 255, distinct from the -1 for the end.
int JsonReader::peek() {
  while (pos_ < size_) {
    const char c = data_[pos_];
    if (!is_space(c))
      return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// --- errors -----------------------------------------------------------------

bool JsonReader::fail_at(JsonErrorKind kind, std::string message, std::size_t index) {
  // The first error wins. Later calls change nothing, which lets callers report again while
  // unwinding and lets close_after_failure() run the normal closing functions just to move pos_.
  if (failed_)
    return false;
  failed_ = true;
  positioned_ = true;
  error_index_ = index;
  error_.kind = kind;
  error_.message = std::move(message);
  return false;
}

bool JsonReader::fail_syntax(std::string_view message, bool past_current) {
  // The index counts the bytes up to and including the offending one. With past_current the cursor
  // still stands on that byte, so one is added, held to size_ at the end of the text; callers that
  // have already stepped over it pass false. For `[x` with pos_ 1 the index is 2, reported as
  // column 2.
  const std::size_t index = past_current ? std::min(size_, pos_ + 1) : pos_;
  return fail_at(JsonErrorKind::kSyntax, std::string(message), index);
}

bool JsonReader::fail_eof(std::string_view message, bool past_current) {
  const std::size_t index = past_current ? std::min(size_, pos_ + 1) : pos_;
  return fail_at(JsonErrorKind::kEof, std::string(message), index);
}

// Records the error without a place, because the decoder that finds the value unfit may not be
// where the error should be reported. fix_position() later takes pos_ as it stands then, in
// close_after_failure() or at the latest in take_error().
bool JsonReader::fail_data(std::string message) {
  if (failed_)
    return false;
  failed_ = true;
  positioned_ = false;
  error_.kind = JsonErrorKind::kData;
  error_.message = std::move(message);
  return false;
}

void JsonReader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_index_ = pos_;
  }
}

bool JsonReader::fail_invalid_type_found(std::string_view found, std::string_view expected) {
  std::string message = "invalid type: ";
  message.append(found).append(", expected ").append(expected);
  return fail_at(JsonErrorKind::kData, std::move(message), pos_);
}

bool JsonReader::fail_invalid_value(std::string_view found, std::string_view expected) {
  std::string message = "invalid value: ";
  message.append(found).append(", expected ").append(expected);
  return fail_at(JsonErrorKind::kData, std::move(message), pos_);
}

bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  // Scalars are read in full before the message is built, so the error lies after them and can
  // quote their value. If that reading fails, its own error stands instead. Arrays and objects are
  // named without being opened, leaving pos_ on the bracket.
  switch (peek()) {
    case -1:
      return fail_eof("EOF while parsing a value");
    case 'n':
      if (!read_null())
        return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool value = false;
      if (!read_bool(value))
        return false;
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string_view text;
      if (!read_string(text))
        return false;
      found = describe_string(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      const char c = data_[pos_];
      if (c != '-' && !is_digit(c))
        return fail_syntax("expected value");
      JsonNumber number;
      if (!read_number(number))
        return false;
      found = describe_number(number);
      break;
    }
  }
  return fail_invalid_type_found(found, expected);
}

JsonError JsonReader::take_error() {
  fix_position();
  JsonError error = std::move(error_);
  error.line = 1;
  error.column = 0;
  for (std::size_t i = 0; i < error_index_; ++i) {
    if (data_[i] == '\n') {
      ++error.line;
      error.column = 0;
    } else {
      ++error.column;
    }
  }
  return error;
}

// peek() passes over trailing white space, so any byte it still finds belongs to a second value or
// to stray text.
bool JsonReader::finish() {
  if (failed_)
    return false;
  if (peek() >= 0)
    return fail_syntax("trailing characters");
  return true;
}

// Floating-point values are shown without an exponent, and `-0` appears as integer `0` because
// scan_number() files it as unsigned.
std::string JsonReader::describe_number(const JsonNumber& number) {
  switch (number.kind) {
    case JsonNumber::Kind::kUnsigned:
      return "integer `" + std::to_string(number.u) + "`";
    case JsonNumber::Kind::kSigned:
      return "integer `" + std::to_string(number.i) + "`";
    case JsonNumber::Kind::kFloat:
      break;
  }
  return "floating point `" + format_plain_decimal(number.f) + "`";
}

std::string JsonReader::describe_string(std::string_view text) {
  return "string " + common::debug_quoted(text);
}

// --- scalars ----------------------------------------------------------------

bool JsonReader::read_ident(std::string_view rest) {
  // Tells a word cut short by the end, such as `nul`, from a wrong letter, as in `nuxl`. It does
  // not look beyond the word: in `nullx` the `x` is left for whatever reads next.
  for (const char expected : rest) {
    if (pos_ >= size_)
      return fail_eof("EOF while parsing a value", false);
    if (data_[pos_++] != expected)
      return fail_syntax("expected ident", false);
  }
  return true;
}

bool JsonReader::read_null() {
  ++pos_;
  return read_ident("ull");
}

bool JsonReader::read_bool(bool& out) {
  // Expects pos_ on `t` or `f`; the first letter alone decides the value, and the rest of the word
  // is then checked against it.
  out = data_[pos_++] == 't';
  return read_ident(out ? "rue" : "alse");
}

bool JsonReader::read_string(std::string_view& out) {
  ++pos_;  // the opening quotation mark
  const std::size_t start = pos_;
  // Malformed UTF-8 is remembered but reported only at the closing quotation mark, so a control
  // character, a bad escape or the end of the text later in the same string takes precedence.
  bool bad_utf8 = false;
  while (true) {
    skip_plain(data_, size_, pos_);
    if (pos_ >= size_)
      break;
    switch (string_class(data_[pos_])) {
      case kPlain:
        continue;
      case kQuote:
        // Without an escape the result points straight into the input and nothing is copied.
        out = std::string_view(data_ + start, pos_ - start);
        ++pos_;
        if (bad_utf8)
          return fail_syntax("invalid unicode code point", false);
        return true;
      case kBackslash:
        return read_string_slow(start, bad_utf8, out);
      case kControl:
        ++pos_;
        return fail_syntax(kControlCharacter, false);
      case kHigh: {
        const std::size_t n = utf8_sequence_length(
            reinterpret_cast<const unsigned char*>(data_ + pos_), size_ - pos_);
        if (n == 0)
          bad_utf8 = true;
        // After a malformed byte only that byte is passed, so the next one is judged afresh as a
        // possible start or quotation mark.
        pos_ += n == 0 ? 1 : n;
        continue;
      }
    }
  }
  return fail_eof("EOF while parsing a string", false);
}

// Continues a string at its first escape, decoding into the scratch buffer.
bool JsonReader::read_string_slow(std::size_t start, bool bad_utf8, std::string_view& out) {
  // Here pos_ is on the first backslash. The text before it is copied unchanged, and since it may
  // already hold malformed bytes, bad_utf8 is carried over from read_string().
  scratch_.assign(data_ + start, pos_ - start);
  while (pos_ < size_) {
    switch (string_class(data_[pos_])) {
      case kPlain: {
        const std::size_t run = pos_;
        skip_plain(data_, size_, pos_);
        scratch_.append(data_ + run, pos_ - run);
        break;
      }
      case kQuote:
        ++pos_;
        if (bad_utf8)
          return fail_syntax("invalid unicode code point", false);
        // The view refers to scratch_, which the next string with an escape overwrites; a caller
        // that needs the text longer must copy it.
        out = scratch_;
        return true;
      case kBackslash:
        ++pos_;
        if (!read_escape())
          return false;
        break;
      case kControl:
        ++pos_;
        return fail_syntax(kControlCharacter, false);
      case kHigh: {
        std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(data_ + pos_),
                                             size_ - pos_);
        if (n == 0) {
          bad_utf8 = true;
          n = 1;
        }
        scratch_.append(data_ + pos_, n);
        pos_ += n;
        break;
      }
    }
  }
  return fail_eof("EOF while parsing a string", false);
}

bool JsonReader::read_hex4(std::uint16_t& out) {
  // With fewer than four bytes left the cursor goes to the end, so the error is placed there
  // whatever those bytes are.
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return fail_eof("EOF while parsing a string", false);
  }
  unsigned value = 0;
  bool ok = true;
  // All four bytes are taken before the verdict, so a bad digit is reported after the whole group.
  // The mask turns the -1 of hex_value() into a harmless four-bit number meanwhile.
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(data_[pos_ + i]);
    ok = ok && digit >= 0;
    value = (value << 4) | static_cast<unsigned>(digit & 0xF);
  }
  pos_ += 4;
  if (!ok)
    return fail_syntax("invalid escape", false);
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool JsonReader::read_escape() {
  if (pos_ >= size_)
    return fail_eof("EOF while parsing a string", false);
  const char c = data_[pos_++];
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_syntax("invalid escape", false);
  }
  std::uint16_t first = 0;
  if (!read_hex4(first))
    return false;
  // A trailing surrogate cannot come first, as it has no leading one to complete.
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return fail_syntax("lone leading surrogate in hex escape", false);
  }
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ >= size_)
      return fail_eof("EOF while parsing a string", false);
    if (data_[pos_++] != expected)
      return fail_syntax("unexpected end of hex escape", false);
  }
  std::uint16_t second = 0;
  if (!read_hex4(second))
    return false;
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail_syntax("lone leading surrogate in hex escape", false);
  }
  // Each surrogate carries ten bits of the code point less 0x10000. D83D and DE00 give 0x3D and
  // 0x200, which join to 0xF600, and adding 0x10000 makes U+1F600.
  append_utf8(scratch_, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                                   static_cast<std::uint32_t>(second - 0xDC00)));
  return true;
}

// Finds the end of a string while checking only control characters and the form of escapes. Unlike
// read_string() it neither validates UTF-8 nor pairs surrogates. It leaves scratch_ alone, so a
// key from next_key() stays valid while its value is skipped.
bool JsonReader::skip_string() {
  ++pos_;  // the opening quotation mark
  while (true) {
    skip_plain(data_, size_, pos_);
    if (pos_ >= size_)
      break;
    switch (string_class(data_[pos_])) {
      case kPlain:
      case kHigh:
        ++pos_;
        break;
      case kQuote:
        ++pos_;
        return true;
      case kBackslash: {
        ++pos_;
        if (pos_ >= size_)
          return fail_eof("EOF while parsing a string", false);
        const char c = data_[pos_++];
        // strchr also matches the terminating zero of its list, so a zero byte after the backslash
        // has to be refused by a test of its own.
        if (c == 'u') {
          std::uint16_t ignored = 0;
          if (!read_hex4(ignored))
            return false;
        } else if (std::strchr("\"\\/bfnrt", c) == nullptr || c == '\0') {
          return fail_syntax("invalid escape", false);
        }
        break;
      }
      case kControl:
        ++pos_;
        return fail_syntax(kControlCharacter, false);
    }
  }
  return fail_eof("EOF while parsing a string", false);
}

bool JsonReader::read_number(JsonNumber& out) {
  return scan_number(out, true);
}

// Expects pos_ on `-` or a digit. Integers are built up directly; a `.`, an exponent or too many
// digits hands over to read_number_float() with the start, so the text is converted again from its
// first byte and no digit is lost.
bool JsonReader::scan_number(JsonNumber& out, bool convert) {
  const std::size_t start = pos_;
  const bool negative = data_[pos_] == '-';
  if (negative)
    ++pos_;
  if (pos_ >= size_)
    return fail_eof("EOF while parsing a value", false);
  const char lead = data_[pos_++];
  std::uint64_t significand = 0;
  if (lead == '0') {
    // A zero may stand alone or before `.` or an exponent, but `01` is refused.
    if (pos_ < size_ && is_digit(data_[pos_]))
      return fail_syntax("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    while (pos_ < size_ && is_digit(data_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
      // Tests before multiplying, since unsigned overflow would wrap unnoticed. At
      // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes, while 6 goes to
      // floating point.
      if (significand > (UINT64_MAX - digit) / 10)
        return read_number_float(start, out, convert);
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_syntax("invalid number", false);
  }
  if (pos_ < size_ && (data_[pos_] == '.' || data_[pos_] == 'e' || data_[pos_] == 'E')) {
    return read_number_float(start, out, convert);
  }
  if (!negative) {
    out.kind = JsonNumber::Kind::kUnsigned;
    out.u = significand;
    return true;
  }
  if (significand == 0) {
    // "-0" is an integer without fraction or exponent: zero, whose sign only a
    // floating-point field keeps.
    out.kind = JsonNumber::Kind::kUnsigned;
    out.u = 0;
    out.f = -0.0;
    return true;
  }
  // Unsigned negation wraps, and the sign of the result shows whether it fitted: a magnitude of
  // 2^63 becomes INT64_MIN, but 2^63 + 1 becomes positive and is out of range. Zero was handled
  // above because it would fail this test too.
  const auto value = static_cast<std::int64_t>(0 - significand);
  if (value >= 0) {
    // A magnitude beyond the signed range is read as floating point.
    out.kind = JsonNumber::Kind::kFloat;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = JsonNumber::Kind::kSigned;
    out.i = value;
  }
  return true;
}

// Continues a number at its first digit that no longer fits, its `.` or its
// exponent, and reads the whole text as the nearest double.
bool JsonReader::read_number_float(std::size_t start, JsonNumber& out, bool convert) {
  while (pos_ < size_ && is_digit(data_[pos_]))
    ++pos_;
  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    if (pos_ >= size_)
      return fail_eof("EOF while parsing a value");
    if (!is_digit(data_[pos_]))
      return fail_syntax("invalid number");
    while (pos_ < size_ && is_digit(data_[pos_]))
      ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-'))
      ++pos_;
    if (pos_ >= size_)
      return fail_eof("EOF while parsing a value", false);
    if (!is_digit(data_[pos_++]))
      return fail_syntax("invalid number", false);
    while (pos_ < size_ && is_digit(data_[pos_]))
      ++pos_;
  }
  out.kind = JsonNumber::Kind::kFloat;
  // A skipped number has had its form checked by now; its kind is set but out.f is left unwritten.
  if (!convert)
    return true;
  // The loops above have already checked the grammar, so where from_chars stopped need not be
  // looked at. It takes the leading minus itself.
  const auto [end, ec] = std::from_chars(data_ + start, data_ + pos_, out.f);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest tiny value or zero; only overflow fails.
    const std::string text(data_ + start, pos_ - start);
    // from_chars does not say whether the value was too large or too small, so strtod decides:
    // 1e400 gives infinity and fails, 1e-400 gives zero and is kept. It needs a terminated string,
    // hence the copy.
    out.f = std::strtod(text.c_str(), nullptr);
    if (std::isinf(out.f))
      return fail_syntax("number out of range", false);
  }
  return true;
}

// --- arrays and objects -----------------------------------------------------

bool JsonReader::enter() {
  // Serves arrays and objects alike, with pos_ on the opening bracket. The limit is tested before
  // moving, so the error falls on the bracket that went too deep. Each success needs a matching
  // leave(), as decode_tagged() does, or siblings would use up the depth.
  if (--remaining_depth_ == 0)
    return fail_syntax("recursion limit exceeded");
  ++pos_;
  return true;
}

// Moves to the next element and leaves pos_ on its first byte; on kEnd the `]` is still unread.
// The caller starts `first` as true and passes the same variable each time. A comma before the
// first element is not consumed: `[,1]` returns kItem and the element's decoder meets the comma.
Step JsonReader::next_element(bool& first) {
  int c = peek();
  if (c == ']')
    return Step::kEnd;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c >= 0) {
    if (!first) {
      fail_syntax("expected `,` or `]`");
      return Step::kFailed;
    }
    first = false;
  } else {
    fail_eof("EOF while parsing a list");
    return Step::kFailed;
  }
  // Reached after a comma only, since a `]` with none before it returned kEnd above.
  if (c == ']') {
    fail_syntax("trailing comma");
    return Step::kFailed;
  }
  if (c < 0) {
    fail_eof("EOF while parsing a value");
    return Step::kFailed;
  }
  return Step::kItem;
}

// Follows the same protocol as next_element() but also reads the key, leaving pos_ before the
// colon for read_colon(). The key may lie in scratch_, so it should be matched or copied before
// the value is read.
Step JsonReader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}')
    return Step::kEnd;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c >= 0) {
    if (!first) {
      fail_syntax("expected `,` or `}`");
      return Step::kFailed;
    }
    first = false;
  } else {
    fail_eof("EOF while parsing an object");
    return Step::kFailed;
  }
  if (c == '"')
    return read_string(key) ? Step::kItem : Step::kFailed;
  if (c == '}') {
    fail_syntax("trailing comma");
  } else if (c < 0) {
    fail_eof("EOF while parsing a value");
  } else {
    fail_syntax("key must be a string");
  }
  return Step::kFailed;
}

bool JsonReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c < 0)
    return fail_eof("EOF while parsing an object");
  return fail_syntax("expected `:`");
}

// Closes an array once the decoder has taken all it wants, so a further element is an error. After
// a comma the cursor moves on to the next byte that is not white space, which both picks the
// message and places it: `[1,]` is a trailing comma, `[1,2]` trailing characters.
bool JsonReader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    return fail_syntax(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0)
    return fail_eof("EOF while parsing a list");
  return fail_syntax("trailing characters");
}

bool JsonReader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    return true;
  }
  // Unlike end_array(), the cursor stays on the comma, and the message is the same whatever
  // follows it.
  if (c == ',')
    return fail_syntax("trailing comma");
  if (c < 0)
    return fail_eof("EOF while parsing an object");
  return fail_syntax("trailing characters");
}

// Gives an unplaced data error its position after trying to pass the closing bracket. If one is
// found with pos_ 2 in `[1]`, the bracket is consumed and the error lands at column 3. An error
// that has a place keeps it.
void JsonReader::close_after_failure(bool is_object) {
  if (positioned_)
    return;
  // The error is already recorded, so these only move the position.
  if (is_object) {
    end_object();
  } else {
    end_array();
  }
  fix_position();
}

bool JsonReader::skip_value() {
  // Works with a loop instead of recursion, so deep nesting costs one byte a level here rather
  // than call stack, and the depth limit is not consulted. While a value is read, enclosing is its
  // direct container and open holds those further out; frame is the container whose next item is
  // being sought.
  std::string open;  // brackets of the enclosing arrays and objects
  char enclosing = 0;
  while (true) {
    const int c = peek();
    char frame = 0;
    switch (c) {
      case -1:
        return fail_eof("EOF while parsing a value");
      case 'n':
        if (!read_null())
          return false;
        break;
      case 't':
      case 'f': {
        bool ignored = false;
        if (!read_bool(ignored))
          return false;
        break;
      }
      case '"':
        if (!skip_string())
          return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0)
          open.push_back(enclosing);
        enclosing = 0;
        ++pos_;
        frame = static_cast<char>(c);
        break;
      default: {
        if (c != '-' && !is_digit(static_cast<char>(c)))
          return fail_syntax("expected value");
        // A skipped number is only checked for its form, never its range.
        JsonNumber ignored;
        if (!scan_number(ignored, false))
          return false;
        break;
      }
    }
    // A comma is allowed after a finished value but not straight after an opening bracket, where
    // `[,` falls through and is refused as a value.
    bool accept_comma = true;
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
    } else if (!open.empty()) {
      frame = open.back();
      open.pop_back();
    } else {
      return true;
    }
    while (true) {
      const int d = peek();
      // Once the comma is passed a new item must follow, so `[1,]` fails with "expected value" at
      // the top of the outer loop, and `{"a":1,}` fails in the key check below.
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      // A closed container is itself a finished value of the one around it, so the loop goes on
      // with that one. In `[1,{"a":2}]` the `}` brings `[` back from open, and the `]` then finds
      // open empty and ends the skip.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (open.empty())
          return true;
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0)
        return fail_eof(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma)
        return fail_syntax(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      int d = peek();
      if (d < 0)
        return fail_eof("EOF while parsing an object");
      if (d != '"')
        return fail_syntax("key must be a string");
      if (!skip_string())
        return false;
      d = peek();
      if (d < 0)
        return fail_eof("EOF while parsing an object");
      if (d != ':')
        return fail_syntax("expected `:`");
      ++pos_;
    }
    // The outer loop now reads this container's next value, and the frame is picked up again from
    // here when that value is done.
    enclosing = frame;
  }
}

}  // namespace quarvane::json
