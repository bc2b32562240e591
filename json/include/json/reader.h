// JsonReader: a strict, single-pass pull reader over one complete JSON text.
//
// It is the one reader both programs decode server replies and their own JSON
// files with. Codecs (json/codec.h) and record descriptions (json/record.h)
// drive it token by token, so records are read straight from the text without
// building a document first. It never throws: every operation that can fail
// returns false after recording the first error, which take_error() hands out
// with its line and column.
//
// Error positions (line from 1, column = bytes read on that line): a syntax
// error is placed just past the byte where the reader met the fault; "invalid
// type" just after the scalar it describes, or before the `[` or `{` of an
// array or object; "invalid value" just after the number; a data error raised
// with fail_data() ("missing field", "duplicate field", "invalid length")
// once the innermost array or object around it has been closed. So every
// caller sees the same position for the same fault.
//
// A reader is used by one thread; it borrows the input, which must outlive it.
#ifndef QUARVANE_JSON_READER_H_
#define QUARVANE_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_error.h"

namespace quarvane::json {

struct ReaderOptions {
  // Arrays and objects being decoded that may be open at once (the outermost
  // included); opening one more fails with "recursion limit exceeded". Values
  // skipped as unknown keys are read without a limit and are not counted.
  int max_depth = 127;
};

// A number as the reader met it, before a codec decides whether it fits.
struct JsonNumber {
  enum class Kind {
    kUnsigned,  // a non-negative integer that fits 64 bits unsigned ("-0" too)
    kSigned,    // a negative integer that fits 64 bits signed
    kFloat,     // a fraction or exponent, or an integer beyond both ranges
  };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;  // kFloat; for kUnsigned zero, -0.0 when it was written "-0"
};

// What the next element or member is, after next_element()/next_key().
enum class Step { kItem, kEnd, kFailed };

class JsonReader {
 public:
  explicit JsonReader(std::string_view input, ReaderOptions options = {});
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Skips white space (space, tab, line feed, carriage return) and returns the
  // next byte without consuming it, or -1 at the end of the input.
  int peek();
  // Consumes the byte peek() returned.
  void bump() { ++pos_; }
  // The index in the input of the next byte to read: after peek(), the first
  // byte of the next token; after a value was read or skipped, the byte just
  // past it. Lets a caller keep the text of a value instead of decoding it.
  std::size_t offset() const { return pos_; }

  // --- Scalars. The current byte is the token's first; on success the token
  // has been consumed.

  // Reads `null`, `true` or `false`.
  bool read_null();
  bool read_bool(bool& out);
  // Reads a string; `out` points into the input or into the reader's scratch
  // buffer and stays valid until the next string is read.
  bool read_string(std::string_view& out);
  // Reads a number starting at '-' or a digit.
  bool read_number(JsonNumber& out);
  // Reads over one well-formed value of any kind and depth without keeping it.
  bool skip_value();

  // --- Arrays and objects.

  // Opens the array or object whose bracket is the current byte, counting one
  // level of nesting; fails with "recursion limit exceeded" past the limit.
  bool enter();
  // Closes a level opened by enter().
  void leave() { ++remaining_depth_; }
  // Inside an array: positions at the next element (kItem), or stops at the
  // closing `]` without consuming it (kEnd). `first` starts true.
  Step next_element(bool& first);
  // Inside an object: reads the next key (kItem; read_colon() comes next), or
  // stops at the closing `}` without consuming it (kEnd). `first` starts true.
  Step next_key(bool& first, std::string_view& key);
  // After the last element or member a codec wanted: expects the closing
  // bracket ("trailing characters"/"trailing comma" otherwise) and consumes it.
  bool end_array();
  bool end_object();
  // Inside an object, after a key: the `:` before its value.
  bool read_colon();
  // The same closing steps taken for their effect on the position only, after
  // a codec has already failed inside the array or object.
  void close_after_failure(bool is_object);

  // --- Errors.

  // "invalid type: {found}, expected {expected}", describing the value at the
  // current byte (scalars are read to describe them; a malformed one reports
  // its own syntax error instead).
  bool fail_invalid_type(std::string_view expected);
  // "invalid type: {found}, expected {expected}" for a value already read.
  bool fail_invalid_type_found(std::string_view found, std::string_view expected);
  // "invalid value: {found}, expected {expected}", placed at the current byte.
  bool fail_invalid_value(std::string_view found, std::string_view expected);
  // A data error whose place is fixed by the enclosing array or object (see
  // the file comment): "missing field `x`", "invalid length 1, expected ...".
  bool fail_data(std::string message);
  // A syntax error placed just past the current byte (peeked) or before it.
  bool fail_syntax(std::string_view message, bool past_current = true);
  bool fail_eof(std::string_view message, bool past_current = true);
  // Places a data error raised by fail_data() at the current byte.
  void fix_position();

  // Only white space may follow the value: "trailing characters" otherwise.
  bool finish();

  bool failed() const { return failed_; }
  // The recorded error with its line and column. REQUIRES: failed().
  JsonError take_error();

  // Descriptions of a value met, as errors name them.
  static std::string describe_number(const JsonNumber& number);
  static std::string describe_string(std::string_view text);

 private:
  bool fail_at(JsonErrorKind kind, std::string message, std::size_t index);
  bool read_ident(std::string_view rest);
  bool read_string_slow(std::size_t start, bool bad_utf8, std::string_view& out);
  bool read_escape();
  bool read_hex4(std::uint16_t& out);
  bool scan_number(JsonNumber& out, bool convert);
  bool read_number_float(std::size_t start, JsonNumber& out, bool convert);
  bool skip_string();
  bool check_utf8(std::size_t start, std::size_t end);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int remaining_depth_;
  std::string scratch_;

  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  JsonError error_;
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_READER_H_
