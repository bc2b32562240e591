// Records: a C++ struct described once, as its name and ordered fields, from
// which its JSON decoding, encoding, array form and descriptive names follow.
//
// Declare a record beside its struct, in the struct's namespace:
//
//   struct HistoryFileEntry {
//     std::string path;
//     std::int32_t revision_number = 0;
//     std::int64_t file_size = 0;
//     bool is_delete = false;
//   };
//   QUARVANE_JSON_RECORD(HistoryFileEntry,
//                        QUARVANE_JSON_FIELD(path),
//                        QUARVANE_JSON_FIELD(revision_number),
//                        QUARVANE_JSON_FIELD(file_size),
//                        QUARVANE_JSON_DEFAULTED(is_delete));
//
// The JSON key of a field is the member's name (QUARVANE_JSON_FIELD_NAMED
// gives another key), and its codec is JsonCodec of the member's type
// (QUARVANE_JSON_FIELD_WITH names another codec, e.g. UsizeCodec). A member of
// type std::optional<T> is optional: `null` or a missing key give no value. A
// defaulted field keeps the value the struct's default member initializer
// gives it when its key is missing (or, in the array form, when the array
// ends before it). Every other field is required.
//
// Decoding (the rules every server reply and JSON file of ours is read by):
// - An object: members in any order; keys compared byte for byte after their
//   escapes are decoded; an unknown key is skipped with its value; a declared
//   key given twice fails with "duplicate field `{}`" before its second value
//   is read; after `}` the first required field (in declaration order) that
//   did not occur fails with "missing field `{}`".
// - An array: the field values in declaration order; too few elements fail
//   with "invalid length {k}, expected struct {Name} with {N} elements"
//   ("with 1 element" for a record of one field)
//   (unless every field left out is defaulted), too many with "trailing
//   characters" (or "trailing comma").
// - Anything else fails with "invalid type: {found}, expected struct {Name}".
// Encoding writes an object with every field in declaration order; an absent
// optional value is written as `null`, never left out.
#ifndef QUARVANE_JSON_RECORD_H_
#define QUARVANE_JSON_RECORD_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace quarvane::json {

enum class FieldMark { kRequired, kOptional, kDefaulted };

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class Owner, class Member, class Codec>
struct FieldSpec {
  using owner_type = Owner;
  using codec = Codec;
  std::string_view key;
  Member Owner::*member;
  FieldMark mark;
};

template <class Codec, class Owner, class Member>
constexpr FieldSpec<Owner, Member, Codec> field_with(std::string_view key, Member Owner::*member,
                                                     std::optional<FieldMark> mark = std::nullopt) {
  return {key, member,
          mark.value_or(kIsOptional<Member> ? FieldMark::kOptional : FieldMark::kRequired)};
}

template <class Owner, class Member>
constexpr auto field(std::string_view key, Member Owner::*member,
                     std::optional<FieldMark> mark = std::nullopt) {
  return field_with<JsonCodec<Member>>(key, member, mark);
}

// A field's key as it is written, `"key":`, made once at compile time;
// `plain` is false when the key holds a character that must be escaped.
template <std::size_t N>
struct QuotedKey {
  std::array<char, N + 3> text{};
  bool plain = true;
  constexpr std::string_view view() const { return {text.data(), text.size()}; }
};

template <std::size_t N>
constexpr QuotedKey<N> quote_key(std::string_view key) {
  QuotedKey<N> out;
  out.text[0] = '"';
  for (std::size_t i = 0; i < N; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == '"' || c == '\\')
      out.plain = false;
    out.text[i + 1] = key[i];
  }
  out.text[N + 1] = '"';
  out.text[N + 2] = ':';
  return out;
}

template <class T, class... Fields>
struct RecordSpec {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr RecordSpec<T, Fields...> describe_record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::owner_type, T> && ...),
                "every field must be a member of the record it describes");
  return {name, std::tuple<Fields...>(fields...)};
}

// A type declared with QUARVANE_JSON_RECORD (found by argument-dependent
// lookup in the type's namespace).
template <class T>
concept DescribedRecord = requires(const T* p) {
  quarvane_json_record(p);
};

template <DescribedRecord T>
inline constexpr auto kRecordOf = quarvane_json_record(static_cast<const T*>(nullptr));

template <DescribedRecord T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kRecordOf<T>.fields)>;

// "struct {Name}", as decode errors name the record.
template <DescribedRecord T>
std::string record_name() {
  return "struct " + std::string(kRecordOf<T>.name);
}

// "struct {Name} with {N} elements" ("with 1 element" for one field), as
// errors name the array form.
template <DescribedRecord T>
std::string record_array_name() {
  return record_name<T>() + " with " + std::to_string(kFieldCount<T>) +
         (kFieldCount<T> == 1 ? " element" : " elements");
}

template <DescribedRecord T>
struct RecordCodec {
  static constexpr const auto& kSpec = kRecordOf<T>;
  static constexpr std::size_t kCount = kFieldCount<T>;
  using Index = std::make_index_sequence<kCount>;
  using FieldDecoder = bool (*)(JsonReader&, T&);

  template <std::size_t I>
  static bool decode_field(JsonReader& reader, T& out) {
    constexpr const auto& f = std::get<I>(kSpec.fields);
    using Codec = typename std::remove_cvref_t<decltype(f)>::codec;
    return Codec::decode(reader, out.*(f.member));
  }

  template <std::size_t I>
  static constexpr auto kQuotedKey =
      quote_key<std::get<I>(kSpec.fields).key.size()>(std::get<I>(kSpec.fields).key);

  template <std::size_t I>
  static void encode_field(JsonWriter& writer, const T& value) {
    constexpr const auto& f = std::get<I>(kSpec.fields);
    using Codec = typename std::remove_cvref_t<decltype(f)>::codec;
    if constexpr (kQuotedKey<I>.plain) {
      writer.quoted_key(kQuotedKey<I>.view());
    } else {
      writer.key(f.key);
    }
    Codec::encode(writer, value.*(f.member));
  }

  static constexpr std::array<std::string_view, kCount> kKeys =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kCount>{std::get<I>(kSpec.fields).key...};
  }
  (Index{});
  static constexpr std::array<FieldMark, kCount> kMarks =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldMark, kCount>{std::get<I>(kSpec.fields).mark...};
  }
  (Index{});
  static constexpr std::array<FieldDecoder, kCount> kDecoders =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldDecoder, kCount>{&decode_field<I>...};
  }
  (Index{});

  static bool decode(JsonReader& reader, T& out) {
    const int c = reader.peek();
    if (c != '{' && c != '[') {
      if (c < 0)
        return reader.fail_eof("EOF while parsing a value");
      return reader.fail_invalid_type(record_name<T>());
    }
    const bool is_object = c == '{';
    if (!reader.enter())
      return false;
    bool ok = is_object ? decode_members(reader, out) : decode_elements(reader, out);
    if (ok) {
      ok = is_object ? reader.end_object() : reader.end_array();
    } else {
      reader.close_after_failure(is_object);
    }
    reader.leave();
    return ok;
  }

  static void encode(JsonWriter& writer, const T& value) {
    writer.begin_object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (encode_field<I>(writer, value), ...);
    }
    (Index{});
    writer.end_object();
  }

 private:
  static int find_key(std::string_view key) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kKeys[i] == key)
        return static_cast<int>(i);
    }
    return -1;
  }

  static bool decode_members(JsonReader& reader, T& out) {
    std::bitset<kCount> seen;
    bool first = true;
    std::string_view key;
    while (true) {
      const Step step = reader.next_key(first, key);
      if (step == Step::kFailed)
        return false;
      if (step == Step::kEnd)
        break;
      const int index = find_key(key);
      if (index < 0) {
        if (!reader.read_colon() || !reader.skip_value())
          return false;
        continue;
      }
      if (seen[index])
        return reader.fail_data("duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      if (!reader.read_colon() || !kDecoders[index](reader, out))
        return false;
    }
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!seen[i] && kMarks[i] == FieldMark::kRequired) {
        return reader.fail_data("missing field `" + std::string(kKeys[i]) + "`");
      }
    }
    return true;
  }

  static bool decode_elements(JsonReader& reader, T& out) {
    bool first = true;
    for (std::size_t i = 0; i < kCount; ++i) {
      const Step step = reader.next_element(first);
      if (step == Step::kFailed)
        return false;
      if (step == Step::kEnd) {
        for (std::size_t j = i; j < kCount; ++j) {
          if (kMarks[j] != FieldMark::kDefaulted) {
            return reader.fail_data("invalid length " + std::to_string(j) + ", expected " +
                                    record_array_name<T>());
          }
        }
        return true;
      }
      if (!kDecoders[i](reader, out))
        return false;
    }
    return true;
  }
};

template <DescribedRecord T>
struct JsonCodec<T> : RecordCodec<T> {};

}  // namespace quarvane::json

// Declares the JSON form of `Type`; see the file comment. Use it in the
// namespace of `Type`, after its definition.
#define QUARVANE_JSON_RECORD(Type, ...) \
  QUARVANE_JSON_RECORD_NAMED(Type, #Type __VA_OPT__(, ) __VA_ARGS__)

// The same, for a record whose name in errors is not its C++ spelling (an
// alias, a qualified name).
#define QUARVANE_JSON_RECORD_NAMED(Type, name, ...)                                  \
  [[maybe_unused]] constexpr auto quarvane_json_record(const Type*) {                \
    using Self = Type;                                                               \
    return ::quarvane::json::describe_record<Self>(name __VA_OPT__(, ) __VA_ARGS__); \
  }                                                                                  \
  static_assert(true, "")

// A field whose key is the member's name (required, or optional for a
// std::optional member).
#define QUARVANE_JSON_FIELD(member) ::quarvane::json::field(#member, &Self::member)
// A field that keeps its default member value when missing.
#define QUARVANE_JSON_DEFAULTED(member) \
  ::quarvane::json::field(#member, &Self::member, ::quarvane::json::FieldMark::kDefaulted)
// A field whose JSON key differs from the member's name.
#define QUARVANE_JSON_FIELD_NAMED(member, key) ::quarvane::json::field(key, &Self::member)
// A field read and written by a codec other than JsonCodec of its type.
#define QUARVANE_JSON_FIELD_WITH(member, Codec) \
  ::quarvane::json::field_with<Codec>(#member, &Self::member)

#endif  // QUARVANE_JSON_RECORD_H_
