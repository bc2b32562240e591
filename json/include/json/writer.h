// JsonWriter: appends JSON text to a caller's buffer in one of two forms.
//
// The compact form (no blank or line break outside strings) is what leaves the
// process: command results and events for the web interface, request bodies
// for the server. The pretty form (two-space indent, "key": value, `[]` and
// `{}` when empty, no final line break) is the form of the JSON files kept on
// disk. Strings are escaped the same way in both: `\"` `\\` `\b` `\t` `\n`
// `\f` `\r`, `\u00xx` (lowercase) for the other bytes below 0x20, everything
// else (the solidus, U+007F, non-ASCII) written as it is.
//
// The writer does not check that calls nest properly; the record and value
// encoders that drive it always do. Writing into memory never fails.
#ifndef QUARVANE_JSON_WRITER_H_
#define QUARVANE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::json {

enum class JsonStyle { kCompact, kPretty };

// Appends `text` as a JSON string, quotation marks included.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::kCompact)
      : out_(out), pretty_(style == JsonStyle::kPretty) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member; its value follows with one value call.
  void key(std::string_view name);
  // As key(), for a key already written as `"name":` that needs no escape
  // (a record's field names, quoted once at compile time).
  void quoted_key(std::string_view quoted_with_colon);

  void string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
  }
  void int64(std::int64_t value);
  void uint64(std::uint64_t value);
  // Shortest round-trip form ("0.0", "1.5", "1e16"); `null` when not finite.
  void number(double value);
  void boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
  }
  void null() {
    before_value();
    out_ += "null";
  }

  std::string& buffer() { return out_; }

  // A long array's items written so far, from buffer offset `since`, say
  // what the rest will take: room is made for it at once, so a large answer
  // is not copied at every doubling into fresh memory.
  void make_room_for_rest(std::size_t since, std::size_t items_written, std::size_t items_total);

 private:
  void before_value();
  void separate_item();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  std::string& out_;
  const bool pretty_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // the next value belongs to a key just written
  std::vector<bool> outer_first_;
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_WRITER_H_
