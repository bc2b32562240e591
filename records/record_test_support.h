// Helpers for the record tests: a round trip through the JSON form (object
// form in, canonical compact text out, and back in through both the object and
// the array form), and the exact text of a decode error.
#ifndef QUARVANE_RECORDS_RECORD_TEST_SUPPORT_H_
#define QUARVANE_RECORDS_RECORD_TEST_SUPPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarvane::records::testing_support {

template <class R>
R decode_ok(std::string_view text) {
  auto decoded = json::decode_json<R>(text);
  EXPECT_TRUE(decoded.has_value()) << text << "\n-> " << decoded.error().text();
  return decoded ? *decoded : R{};
}

template <class R>
std::string encode(const R& record) {
  return json::encode_json(record);
}

// The canonical object rewritten as the record's array form: the values of
// its keys in declaration order.
template <class R>
std::string to_array_form(std::string_view canonical) {
  auto value = json::parse_json(canonical);
  EXPECT_TRUE(value.has_value()) << canonical;
  if (!value)
    return {};
  json::JsonValue::Array items;
  std::apply([&](const auto&... field) { (items.push_back(*value->find(field.key)), ...); },
             json::kRecordOf<R>.fields);
  return json::to_json(json::JsonValue(std::move(items)));
}

template <class R>
void check_round_trip(std::string_view input, std::string_view canonical) {
  const R record = decode_ok<R>(input);
  EXPECT_EQ(encode(record), canonical);
  EXPECT_EQ(decode_ok<R>(canonical), record) << "canonical text reads back differently";
  const std::string array_form = to_array_form<R>(canonical);
  EXPECT_EQ(decode_ok<R>(array_form), record) << "array form " << array_form;
}

template <class R>
void decode_error(std::string_view input, std::string_view message) {
  auto decoded = json::decode_json<R>(input);
  ASSERT_FALSE(decoded.has_value()) << input << " decoded";
  EXPECT_EQ(decoded.error().text(), message) << input;
}

struct RoundTripCase {
  const char* name;
  void (*check)(std::string_view input, std::string_view canonical);
  std::string_view input;
  std::string_view canonical;
};

struct DecodeErrorCase {
  const char* name;
  void (*check)(std::string_view input, std::string_view message);
  std::string_view input;
  std::string_view message;
};

}  // namespace quarvane::records::testing_support

#endif  // QUARVANE_RECORDS_RECORD_TEST_SUPPORT_H_
