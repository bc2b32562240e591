/*
 * Reads a JSON string and parses it as an RFC 3339 instant, storing the result only when both
 * steps succeed and reporting a bad instant through the reader.
 */
#include "json/time_codec.h"

namespace quarvane::json::detail {

bool decode_rfc3339(JsonReader& reader, common::UtcTime& out) {
  std::string text;
  if (!JsonCodec<std::string>::decode(reader, text))
    return false;
  auto parsed = common::parse_rfc3339(text);
  if (!parsed) {
    reader.fail_data(std::string(common::rfc3339_error_text(parsed.error())));
    reader.fix_position();
    return false;
  }
  out = *parsed;
  return true;
}

}  // namespace quarvane::json::detail
