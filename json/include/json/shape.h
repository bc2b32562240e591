// The shape of the JSON a codec reads and writes, as a JSON value, so another
// program (the web interface's type check) can hold its own declarations to
// ours without a second hand-written list:
//
//   "integer" "number" "string" "boolean" "null" "any"
//   {"nullable": S}   S or null (an optional value)
//   {"list": S}       an array of S
//   {"map": S}        an object of text keys to S
//   {"record": "Name", "fields": [{"key": k, "type": S, "mark": m}, ...]}
//                     m: "required", "optional" or "defaulted"
//
// Every codec of this library has its shape here; a codec of another library
// states its own with `static json::JsonValue shape()`. A codec with neither
// does not compile, so no format goes undescribed.
#ifndef QUARVANE_JSON_SHAPE_H_
#define QUARVANE_JSON_SHAPE_H_

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/record.h"
#include "json/time_codec.h"
#include "json/value.h"

namespace quarvane::json {

template <class Codec>
JsonValue shape_of();

template <class T>
JsonValue shape_of_type() {
  return shape_of<JsonCodec<T>>();
}

namespace detail {

template <class Int, const char* kName>
std::true_type is_integer_codec(const IntegerCodec<Int, kName>*);
std::false_type is_integer_codec(const void*);
template <class Codec>
inline constexpr bool kIsIntegerCodec =
    decltype(is_integer_codec(static_cast<const Codec*>(nullptr)))::value;

template <class T>
std::true_type is_record_codec(const RecordCodec<T>*);
std::false_type is_record_codec(const void*);
template <class Codec>
inline constexpr bool kIsRecordCodec =
    decltype(is_record_codec(static_cast<const Codec*>(nullptr)))::value;

inline std::string_view mark_name(FieldMark mark) {
  switch (mark) {
    case FieldMark::kRequired:
      return "required";
    case FieldMark::kOptional:
      return "optional";
    case FieldMark::kDefaulted:
      return "defaulted";
  }
  return "required";
}

template <class Codec>
JsonValue record_shape() {
  constexpr const auto& table = Codec::kSpec;
  JsonValue::Array fields;
  std::apply(
      [&](const auto&... field) {
        (fields.push_back(JsonValue::ordered(
             {{"key", field.key},
              {"type", shape_of<typename std::remove_cvref_t<decltype(field)>::codec>()},
              {"mark", mark_name(field.mark)}})),
         ...);
      },
      table.fields);
  return JsonValue::ordered({{"record", table.name}, {"fields", JsonValue(std::move(fields))}});
}

template <class T>
struct ContainerShape {
  static constexpr bool kKnown = false;
};
template <class T>
struct ContainerShape<JsonCodec<std::optional<T>>> {
  static constexpr bool kKnown = true;
  static JsonValue shape() { return JsonValue::ordered({{"nullable", shape_of_type<T>()}}); }
};
template <class T>
struct ContainerShape<JsonCodec<std::vector<T>>> {
  static constexpr bool kKnown = true;
  static JsonValue shape() { return JsonValue::ordered({{"list", shape_of_type<T>()}}); }
};
template <class T>
struct ContainerShape<JsonCodec<std::set<T>>> {
  static constexpr bool kKnown = true;
  static JsonValue shape() { return JsonValue::ordered({{"list", shape_of_type<T>()}}); }
};
template <class T, class Compare>
struct ContainerShape<JsonCodec<std::map<std::string, T, Compare>>> {
  static constexpr bool kKnown = true;
  static JsonValue shape() { return JsonValue::ordered({{"map", shape_of_type<T>()}}); }
};
template <class T>
struct ContainerShape<JsonCodec<std::unordered_map<std::string, T>>> {
  static constexpr bool kKnown = true;
  static JsonValue shape() { return JsonValue::ordered({{"map", shape_of_type<T>()}}); }
};

}  // namespace detail

template <class Codec>
JsonValue shape_of() {
  if constexpr (requires { Codec::shape(); }) {
    return Codec::shape();
  } else if constexpr (detail::ContainerShape<Codec>::kKnown) {
    return detail::ContainerShape<Codec>::shape();
  } else if constexpr (detail::kIsRecordCodec<Codec>) {
    return detail::record_shape<Codec>();
  } else if constexpr (detail::kIsIntegerCodec<Codec>) {
    return "integer";
  } else if constexpr (std::is_same_v<Codec, JsonCodec<double>>) {
    return "number";
  } else if constexpr (std::is_same_v<Codec, JsonCodec<bool>>) {
    return "boolean";
  } else if constexpr (std::is_same_v<Codec, JsonCodec<std::string>> ||
                       std::is_same_v<Codec, JsonCodec<common::UtcTime>> ||
                       std::is_same_v<Codec, Rfc3339NumericZeroCodec>) {
    return "string";
  } else if constexpr (std::is_same_v<Codec, JsonCodec<Unit>>) {
    return "null";
  } else if constexpr (std::is_same_v<Codec, JsonCodec<JsonValue>>) {
    return "any";
  } else {
    static_assert(sizeof(Codec) == 0,
                  "a codec without a shape: give it `static JsonValue shape()`");
    return nullptr;
  }
}

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_SHAPE_H_
