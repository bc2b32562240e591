// Codecs for instants (common::UtcTime) as RFC 3339 JSON strings. A field of
// type UtcTime is written with the letter "Z" (JsonCodec<UtcTime>); a field
// whose file form demands "+00:00" names Rfc3339NumericZeroCodec with
// QUARVANE_JSON_FIELD_WITH. Both read any RFC 3339 text and convert it to UTC;
// a text that does not parse fails with the parser's text ("premature end of
// input", ...) placed after the string.
#ifndef QUARVANE_JSON_TIME_CODEC_H_
#define QUARVANE_JSON_TIME_CODEC_H_

#include <string>

#include "common/rfc3339.h"
#include "json/codec.h"

namespace quarvane::json {

namespace detail {
bool decode_rfc3339(JsonReader& reader, common::UtcTime& out);
}  // namespace detail

template <>
struct JsonCodec<common::UtcTime> {
  static bool decode(JsonReader& reader, common::UtcTime& out) {
    return detail::decode_rfc3339(reader, out);
  }
  static void encode(JsonWriter& writer, common::UtcTime value) {
    writer.string(common::format_rfc3339(value, common::Rfc3339Offset::kLetterZ));
  }
};

struct Rfc3339NumericZeroCodec {
  static bool decode(JsonReader& reader, common::UtcTime& out) {
    return detail::decode_rfc3339(reader, out);
  }
  static void encode(JsonWriter& writer, common::UtcTime value) {
    writer.string(common::format_rfc3339(value, common::Rfc3339Offset::kNumericZero));
  }
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_TIME_CODEC_H_
