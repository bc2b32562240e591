// Externally tagged variants, the JSON form of an enum whose values may carry
// data: a variant without data is written as its name ("Pending"), one with
// data as an object of one member named after it ({"Failed":"disk full"}).
//
// Reading accepts for a variant without data its name, or an object whose
// one member has the name as key and `null` as value; a variant with data
// only in the object form. Errors: an unknown name gives "unknown variant
// `{}`, expected one of `A`, `B`, ..."; the bare name of a variant with data
// "invalid type: unit variant, expected newtype variant"; a second member
// "expected value"; anything but a string or an object "expected value".
//
// A type uses these from its JsonCodec specialisation, e.g.
//
//   static bool decode(JsonReader& r, FileUploadStatus& out) {
//     std::size_t index = 0;
//     if (!decode_tagged(r, kVariants, index, [&](JsonReader& p) {
//           return JsonCodec<std::string>::decode(p, out.message); })) return false;
//     out.kind = static_cast<FileUploadStatus::Kind>(index);
//     return true;
//   }
#ifndef QUARVANE_JSON_TAGGED_H_
#define QUARVANE_JSON_TAGGED_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace quarvane::json {

struct VariantName {
  std::string_view name;
  bool has_payload = false;
};

namespace detail {
// Reads the variant's name (a string at the current byte) into `index`.
bool read_variant_name(JsonReader& reader, std::span<const VariantName> variants,
                       std::size_t& index);
// After the payload: the object's closing brace.
bool end_tagged_object(JsonReader& reader);
}  // namespace detail

// Decodes one tagged value into the variant's position in `variants`; for a
// variant with data, `read_payload(reader)` reads its value.
template <class ReadPayload>
bool decode_tagged(JsonReader& reader, std::span<const VariantName> variants, std::size_t& index,
                   ReadPayload&& read_payload) {
  const int c = reader.peek();
  if (c == '"') {
    if (!detail::read_variant_name(reader, variants, index))
      return false;
    if (variants[index].has_payload) {
      return reader.fail_data("invalid type: unit variant, expected newtype variant");
    }
    return true;
  }
  if (c != '{') {
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_syntax("expected value");
  }
  if (!reader.enter())
    return false;
  const int k = reader.peek();
  if (k != '"') {
    if (k < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type("variant identifier");
  }
  if (!detail::read_variant_name(reader, variants, index) || !reader.read_colon())
    return false;
  Unit unit;
  const bool ok =
      variants[index].has_payload ? read_payload(reader) : JsonCodec<Unit>::decode(reader, unit);
  if (!ok || !detail::end_tagged_object(reader))
    return false;
  reader.leave();
  return true;
}

// A variant without data: its name.
inline void encode_unit_variant(JsonWriter& writer, std::string_view name) {
  writer.string(name);
}

// A variant with data: {"name": payload}, the payload written by `write(writer)`.
template <class WritePayload>
void encode_payload_variant(JsonWriter& writer, std::string_view name, WritePayload&& write) {
  writer.begin_object();
  writer.key(name);
  write(writer);
  writer.end_object();
}

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_TAGGED_H_
