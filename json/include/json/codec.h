// JsonCodec<T>: how one C++ type is read from and written as JSON.
//
// A codec is a struct with two static functions:
//
//   static bool decode(JsonReader& reader, T& out);  // false: error recorded
//   static void encode(JsonWriter& writer, const T& value);
//
// This header gives the codecs of the field types records are made of: text,
// booleans, the integer widths, doubles, optional values, lists, sets, maps
// with text keys, and "nothing" (Unit). Records get theirs from their
// description (json/record.h), JsonValue from json/value.h. A type with
// a JSON form of its own (a tagged enum, a time) specialises JsonCodec, or
// names a codec struct for one field with QUARVANE_JSON_FIELD_WITH.
#ifndef QUARVANE_JSON_CODEC_H_
#define QUARVANE_JSON_CODEC_H_

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace quarvane::json {

template <class T>
struct JsonCodec;  // specialised per type

// "Nothing": the data of a reply that carries none. Reads only `null`.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

// Reads an integer of type Int; `name` is what errors say is expected
// ("i32", "u64", "usize", ...). A fraction or exponent fails as "invalid
// type", an integer outside Int's range as "invalid value".
template <class Int>
bool decode_integer(JsonReader& reader, Int& out, std::string_view name) {
  const int c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) {
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type(name);
  }
  JsonNumber number;
  if (!reader.read_number(number))
    return false;
  using Limits = std::numeric_limits<Int>;
  switch (number.kind) {
    case JsonNumber::Kind::kUnsigned:
      if (number.u <= static_cast<std::uint64_t>(Limits::max())) {
        out = static_cast<Int>(number.u);
        return true;
      }
      break;
    case JsonNumber::Kind::kSigned:
      if constexpr (std::is_signed_v<Int>) {
        if (number.i >= static_cast<std::int64_t>(Limits::min())) {
          out = static_cast<Int>(number.i);
          return true;
        }
      }
      break;
    case JsonNumber::Kind::kFloat:
      return reader.fail_invalid_type_found(JsonReader::describe_number(number), name);
  }
  return reader.fail_invalid_value(JsonReader::describe_number(number), name);
}

namespace detail {

template <class Int, const char* kName>
struct IntegerCodec {
  static bool decode(JsonReader& reader, Int& out) { return decode_integer(reader, out, kName); }
  static void encode(JsonWriter& writer, Int value) {
    if constexpr (std::is_signed_v<Int>) {
      writer.int64(value);
    } else {
      writer.uint64(value);
    }
  }
};

inline constexpr char kI8[] = "i8";
inline constexpr char kI16[] = "i16";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kU8[] = "u8";
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kUsize[] = "usize";

// Reads a list-like container: `[`, elements, `]`, one nesting level.
template <class Element, class Add>
bool decode_sequence(JsonReader& reader, Add&& add) {
  const int c = reader.peek();
  if (c != '[') {
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type("a sequence");
  }
  if (!reader.enter())
    return false;
  bool first = true;
  bool ok = true;
  while (true) {
    const Step step = reader.next_element(first);
    if (step == Step::kEnd)
      break;
    if (step == Step::kFailed || !add(reader)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    ok = reader.end_array();
  } else {
    reader.close_after_failure(false);
  }
  reader.leave();
  return ok;
}

// Reads an object with text keys into `put(key, reader)`; one nesting level.
template <class Put>
bool decode_string_map(JsonReader& reader, Put&& put) {
  const int c = reader.peek();
  if (c != '{') {
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type("a map");
  }
  if (!reader.enter())
    return false;
  bool first = true;
  bool ok = true;
  std::string_view key;
  while (true) {
    const Step step = reader.next_key(first, key);
    if (step == Step::kEnd)
      break;
    if (step == Step::kFailed) {
      ok = false;
      break;
    }
    std::string owned(key);
    if (!reader.read_colon() || !put(std::move(owned), reader)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    ok = reader.end_object();
  } else {
    reader.close_after_failure(true);
  }
  reader.leave();
  return ok;
}

}  // namespace detail

template <>
struct JsonCodec<std::int8_t> : detail::IntegerCodec<std::int8_t, detail::kI8> {};
template <>
struct JsonCodec<std::int16_t> : detail::IntegerCodec<std::int16_t, detail::kI16> {};
template <>
struct JsonCodec<std::int32_t> : detail::IntegerCodec<std::int32_t, detail::kI32> {};
template <>
struct JsonCodec<std::int64_t> : detail::IntegerCodec<std::int64_t, detail::kI64> {};
template <>
struct JsonCodec<std::uint8_t> : detail::IntegerCodec<std::uint8_t, detail::kU8> {};
template <>
struct JsonCodec<std::uint16_t> : detail::IntegerCodec<std::uint16_t, detail::kU16> {};
template <>
struct JsonCodec<std::uint32_t> : detail::IntegerCodec<std::uint32_t, detail::kU32> {};
template <>
struct JsonCodec<std::uint64_t> : detail::IntegerCodec<std::uint64_t, detail::kU64> {};

// For one field: an unsigned 64-bit count that errors name "usize".
struct UsizeCodec : detail::IntegerCodec<std::uint64_t, detail::kUsize> {};

template <>
struct JsonCodec<bool> {
  static bool decode(JsonReader& reader, bool& out) {
    const int c = reader.peek();
    if (c == 't' || c == 'f')
      return reader.read_bool(out);
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type("a boolean");
  }
  static void encode(JsonWriter& writer, bool value) { writer.boolean(value); }
};

template <>
struct JsonCodec<double> {
  static bool decode(JsonReader& reader, double& out) {
    const int c = reader.peek();
    if (c != '-' && (c < '0' || c > '9')) {
      if (c < 0)
        return reader.fail_eof("EOF while parsing a value");
      return reader.fail_invalid_type("f64");
    }
    JsonNumber number;
    if (!reader.read_number(number))
      return false;
    switch (number.kind) {
      case JsonNumber::Kind::kUnsigned:
        out = number.u == 0 ? number.f : static_cast<double>(number.u);
        break;
      case JsonNumber::Kind::kSigned:
        out = static_cast<double>(number.i);
        break;
      case JsonNumber::Kind::kFloat:
        out = number.f;
        break;
    }
    return true;
  }
  static void encode(JsonWriter& writer, double value) { writer.number(value); }
};

template <>
struct JsonCodec<std::string> {
  static bool decode(JsonReader& reader, std::string& out) {
    const int c = reader.peek();
    if (c != '"') {
      if (c < 0)
        return reader.fail_eof("EOF while parsing a value");
      return reader.fail_invalid_type("a string");
    }
    std::string_view text;
    if (!reader.read_string(text))
      return false;
    out.assign(text);
    return true;
  }
  static void encode(JsonWriter& writer, const std::string& value) { writer.string(value); }
};

template <>
struct JsonCodec<Unit> {
  static bool decode(JsonReader& reader, Unit&) {
    const int c = reader.peek();
    if (c == 'n')
      return reader.read_null();
    if (c < 0)
      return reader.fail_eof("EOF while parsing a value");
    return reader.fail_invalid_type("unit");
  }
  static void encode(JsonWriter& writer, Unit) { writer.null(); }
};

// `null` (or, inside a record, the key left out) is no value.
template <class T>
struct JsonCodec<std::optional<T>> {
  static bool decode(JsonReader& reader, std::optional<T>& out) {
    if (reader.peek() == 'n') {
      out.reset();
      return reader.read_null();
    }
    return JsonCodec<T>::decode(reader, out.emplace());
  }
  static void encode(JsonWriter& writer, const std::optional<T>& value) {
    if (value) {
      JsonCodec<T>::encode(writer, *value);
    } else {
      writer.null();
    }
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static bool decode(JsonReader& reader, std::vector<T>& out) {
    out.clear();
    return detail::decode_sequence<T>(
        reader, [&out](JsonReader& r) { return JsonCodec<T>::decode(r, out.emplace_back()); });
  }
  static void encode(JsonWriter& writer, const std::vector<T>& value) {
    // The first items stand for the rest of a long list (see make_room_for_rest).
    constexpr std::size_t kSample = 16;
    writer.begin_array();
    const std::size_t since = writer.buffer().size();
    std::size_t written = 0;
    for (const T& item : value) {
      JsonCodec<T>::encode(writer, item);
      if (++written == kSample && value.size() > 4 * kSample)
        writer.make_room_for_rest(since, written, value.size());
    }
    writer.end_array();
  }
};

// A set reads as an array; an element given twice is held once.
template <class T>
struct JsonCodec<std::set<T>> {
  static bool decode(JsonReader& reader, std::set<T>& out) {
    out.clear();
    return detail::decode_sequence<T>(reader, [&out](JsonReader& r) {
      T item{};
      if (!JsonCodec<T>::decode(r, item))
        return false;
      out.insert(std::move(item));
      return true;
    });
  }
  static void encode(JsonWriter& writer, const std::set<T>& value) {
    writer.begin_array();
    for (const T& item : value)
      JsonCodec<T>::encode(writer, item);
    writer.end_array();
  }
};

// Maps from text: a key given twice keeps the later value.
template <class T, class Compare>
struct JsonCodec<std::map<std::string, T, Compare>> {
  using Map = std::map<std::string, T, Compare>;
  static bool decode(JsonReader& reader, Map& out) {
    out.clear();
    return detail::decode_string_map(reader, [&out](std::string key, JsonReader& r) {
      T value{};
      if (!JsonCodec<T>::decode(r, value))
        return false;
      out.insert_or_assign(std::move(key), std::move(value));
      return true;
    });
  }
  static void encode(JsonWriter& writer, const Map& value) {
    writer.begin_object();
    for (const auto& [key, item] : value) {
      writer.key(key);
      JsonCodec<T>::encode(writer, item);
    }
    writer.end_object();
  }
};

template <class T>
struct JsonCodec<std::unordered_map<std::string, T>> {
  using Map = std::unordered_map<std::string, T>;
  static bool decode(JsonReader& reader, Map& out) {
    out.clear();
    return detail::decode_string_map(reader, [&out](std::string key, JsonReader& r) {
      T value{};
      if (!JsonCodec<T>::decode(r, value))
        return false;
      out.insert_or_assign(std::move(key), std::move(value));
      return true;
    });
  }
  // Written in no particular order, as the map holds them.
  static void encode(JsonWriter& writer, const Map& value) {
    writer.begin_object();
    for (const auto& [key, item] : value) {
      writer.key(key);
      JsonCodec<T>::encode(writer, item);
    }
    writer.end_object();
  }
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_CODEC_H_
