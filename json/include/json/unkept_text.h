// UnkeptText: a text field read as every text is and then dropped, for the
// fields of a long list that nobody reads.
#ifndef QUARVANE_JSON_UNKEPT_TEXT_H_
#define QUARVANE_JSON_UNKEPT_TEXT_H_

#include <string_view>

#include "json/codec.h"

namespace quarvane::json {

// A text read as every text is (a string, well formed) and then dropped: for
// the fields of a long list that nobody reads. Written as null.
struct UnkeptText {
  friend bool operator==(UnkeptText, UnkeptText) = default;
};

template <>
struct JsonCodec<UnkeptText> {
  static bool decode(JsonReader& reader, UnkeptText&) {
    const int c = reader.peek();
    if (c != '"') {
      if (c < 0)
        return reader.fail_eof("EOF while parsing a value");
      return reader.fail_invalid_type("a string");
    }
    std::string_view text;
    return reader.read_string(text);
  }
  static void encode(JsonWriter& writer, UnkeptText) { writer.null(); }
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_UNKEPT_TEXT_H_
