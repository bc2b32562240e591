// JsonValue: one JSON document of any shape, held whole as a tree.
//
// An object comes in one of two forms. The sorted form (Object) keeps its
// members in ascending byte order of their keys: what parse_json reads, and
// the form request bodies are sent in. The ordered form (OrderedObject) keeps
// them in the order they were first set: for the files and outputs whose key
// order is fixed (a command's result document, a file another program reads
// in order). In both a key is held once, and a key given twice keeps the
// later value. Arrays keep their order. An integer that fits 64 bits (signed,
// or unsigned above the signed range) is held exactly, any other number as a
// double. The writers put each object's members in the order its form holds.
//
// Values are plain data: copyable, movable, and safe to share read-only.
#ifndef QUARVANE_JSON_VALUE_H_
#define QUARVANE_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "json/json_error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace quarvane::json {

class JsonValue;

// The members of an object in the ordered form: each key once, in the order
// it was first set; setting a key again replaces its value in place. Lookups
// are linear, which suits the small objects a program builds key by key.
class OrderedObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  OrderedObject() = default;
  // A repeated key keeps its first place and its later value.
  OrderedObject(std::initializer_list<Member> members);
  explicit OrderedObject(std::vector<Member> members);

  // Sets (or replaces) a member; returns its value.
  JsonValue& set(std::string key, JsonValue value);
  // The value of `key`, or nullptr.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);

  // Defined below, once JsonValue is complete.
  std::size_t size() const;
  bool empty() const;
  auto begin() const;
  auto end() const;

  // Defined below: comparing members needs JsonValue complete.
  friend bool operator==(const OrderedObject& a, const OrderedObject& b);

 private:
  void keep_later_duplicates();

  std::vector<Member> members_;
};

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  using OrderedObject = json::OrderedObject;
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject, kOrderedObject };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : data_(value) {}
  // Any integer; an unsigned one is kept as signed when it fits, so equal
  // numbers compare equal.
  template <class Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, char>)
      JsonValue(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      data_ = static_cast<std::int64_t>(value);
    } else if (static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(INT64_MAX)) {
      data_ = static_cast<std::int64_t>(value);
    } else {
      data_ = static_cast<std::uint64_t>(value);
    }
  }
  JsonValue(double value) : data_(value) {}
  JsonValue(const char* text) : data_(std::string(text)) {}
  JsonValue(std::string_view text) : data_(std::string(text)) {}
  JsonValue(std::string text) : data_(std::move(text)) {}
  JsonValue(Array items) : data_(std::move(items)) {}
  JsonValue(Object members) : data_(std::move(members)) {}
  JsonValue(OrderedObject members) : data_(std::move(members)) {}
  // No value is `null`.
  template <class T>
  requires std::is_constructible_v<JsonValue, const T&> JsonValue(const std::optional<T>& value) {
    if (value)
      *this = JsonValue(*value);
  }
  // A list of anything a value can be made from, as an array.
  template <class T>
  requires(!std::is_same_v<T, JsonValue> && std::is_constructible_v<JsonValue, const T&>)
      JsonValue(const std::vector<T>& items)
      : data_(Array(items.begin(), items.end())) {}

  // An object in the sorted form from key/value pairs; a repeated key keeps
  // the later value.
  static JsonValue object(std::initializer_list<std::pair<std::string, JsonValue>> members);
  // An object in the ordered form, members in the order given; a repeated key
  // keeps its first place and its later value.
  static JsonValue ordered(std::initializer_list<std::pair<std::string, JsonValue>> members);
  static JsonValue array(std::initializer_list<JsonValue> items);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  // Either form of object.
  bool is_object() const { return kind() == Kind::kObject || kind() == Kind::kOrderedObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_string() const { return kind() == Kind::kString; }

  // Each accessor answers only for its own kind (no conversion between
  // kinds, nor between the two forms of object); as_i64/as_u64 answer for any
  // integer that fits their range.
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<double> as_f64() const;  // any number
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }
  const OrderedObject* as_ordered_object() const { return std::get_if<OrderedObject>(&data_); }
  OrderedObject* as_ordered_object() { return std::get_if<OrderedObject>(&data_); }

  // The member `key` of an object of either form; nullptr when absent or not
  // an object.
  const JsonValue* find(std::string_view key) const;
  // RFC 6901 JSON pointer ("/data/locks_acquired", "~0" for `~`, "~1" for
  // `/`); "" is the value itself. nullptr when any step is missing.
  const JsonValue* pointer(std::string_view path) const;

  // Sets (or replaces) a member of an object of either form, making a null
  // value a sorted object first. REQUIRES: is_null() || is_object().
  JsonValue& set(std::string key, JsonValue value);

  // Equal kinds and contents; the two forms of object are never equal.
  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object, OrderedObject>
      data_;
};

inline bool operator==(const OrderedObject& a, const OrderedObject& b) {
  return a.members_ == b.members_;
}
inline std::size_t OrderedObject::size() const {
  return members_.size();
}
inline bool OrderedObject::empty() const {
  return members_.empty();
}
inline auto OrderedObject::begin() const {
  return members_.cbegin();
}
inline auto OrderedObject::end() const {
  return members_.cend();
}

// Reads one value at the reader's position (nesting counted against the
// reader's limit). The codec of JsonValue fields.
bool read_json_value(JsonReader& reader, JsonValue& out);
void write_json_value(JsonWriter& writer, const JsonValue& value);

// A JsonValue field of a record takes any well-formed value, `null` included.
template <>
struct JsonCodec<JsonValue> {
  static bool decode(JsonReader& reader, JsonValue& out) { return read_json_value(reader, out); }
  static void encode(JsonWriter& writer, const JsonValue& value) {
    write_json_value(writer, value);
  }
};

// A whole text as one value: only white space may follow it. Objects are read
// in the sorted form.
JsonResult<JsonValue> parse_json(std::string_view text, ReaderOptions options = {});
// The same with every object in the ordered form, its members in the order of
// the text (a key given twice keeps its first place and its later value), so
// the value is written again in the order it was read.
JsonResult<JsonValue> parse_json_ordered(std::string_view text, ReaderOptions options = {});
// Compact form, each object's members in the order its form holds.
std::string to_json(const JsonValue& value);
// Two-space pretty form.
std::string to_json_pretty(const JsonValue& value);

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_VALUE_H_
