// The JSON library in one include: decode a whole text into a typed value,
// encode a value in the compact or the pretty form.
//
//   auto reply = json::decode_json<json::ApiDataResponse<std::vector<ServerFileInfo>>>(body);
//   if (!reply) return map_decode_error(reply.error());  // JsonError, see json_error.h
//   std::string body = json::encode_json(record);         // compact, declaration order
//
// Decoding reads `text` in one pass, with no exceptions; nothing half-decoded
// is returned. All functions are safe to call from any thread.
#ifndef QUARVANE_JSON_JSON_H_
#define QUARVANE_JSON_JSON_H_

#include <string>
#include <string_view>

#include "json/api_envelope.h"
#include "json/codec.h"
#include "json/json_error.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace quarvane::json {

// Decodes `text` as exactly one T followed by nothing but white space.
// REQUIRES: T is default-constructible and has a JsonCodec.
template <class T>
JsonResult<T> decode_json(std::string_view text, ReaderOptions options = {}) {
  JsonReader reader(text, options);
  T value{};
  if (!JsonCodec<T>::decode(reader, value) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return value;
}

template <class T>
void append_json(std::string& out, const T& value, JsonStyle style = JsonStyle::kCompact) {
  JsonWriter writer(out, style);
  JsonCodec<T>::encode(writer, value);
}

// Compact form: no blank or line break outside strings.
template <class T>
std::string encode_json(const T& value) {
  std::string out;
  out.reserve(128);
  append_json(out, value);
  return out;
}

// Two-space pretty form, no final line break.
template <class T>
std::string encode_json_pretty(const T& value) {
  std::string out;
  append_json(out, value, JsonStyle::kPretty);
  return out;
}

// The value as a generic tree, e.g. to send a record as a request body whose
// keys must come in ascending byte order. Never fails: what the encoders
// write always reads back.
template <class T>
JsonValue to_json_value(const T& value) {
  auto tree = parse_json(encode_json(value), ReaderOptions{.max_depth = 1024});
  return tree ? *std::move(tree) : JsonValue();
}

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_JSON_H_
