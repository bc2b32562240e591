#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvane::json {
namespace {

TEST(ValueTest, ObjectsSortKeysAndKeepTheLaterDuplicate) {
  auto value = parse_json(R"({"b":1,"a":{"y":true,"x":null},"b":[2,"s"]})");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  EXPECT_EQ(to_json(*value), R"({"a":{"x":null,"y":true},"b":[2,"s"]})");
}

TEST(ValueTest, NumbersKeepTheirKind) {
  auto value = parse_json("[1,-1,18446744073709551615,1.5,1e2,-0.0]");
  ASSERT_TRUE(value.has_value());
  const auto& items = *value->as_array();
  EXPECT_EQ(items[0].kind(), JsonValue::Kind::kInt);
  EXPECT_EQ(items[1].as_i64(), -1);
  EXPECT_EQ(items[2].kind(), JsonValue::Kind::kUint);
  EXPECT_EQ(items[2].as_u64(), 18446744073709551615u);
  EXPECT_EQ(items[3].kind(), JsonValue::Kind::kDouble);
  EXPECT_FALSE(items[3].as_i64().has_value());
  EXPECT_EQ(items[4].as_f64(), 100.0);
  EXPECT_FALSE(items[1].as_u64().has_value());
  EXPECT_EQ(to_json(*value), "[1,-1,18446744073709551615,1.5,100.0,-0.0]");
}

TEST(ValueTest, PointerLookup) {
  auto value = parse_json(R"({"data":{"locks_acquired":3,"a/b":{"~k":[10,20]}},"list":[{"x":1}]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->pointer("/data/locks_acquired")->as_u64(), 3u);
  EXPECT_EQ(value->pointer("/data/a~1b/~0k/1")->as_i64(), 20);
  EXPECT_EQ(value->pointer("/list/0/x")->as_i64(), 1);
  EXPECT_EQ(value->pointer(""), &*value);
  EXPECT_EQ(value->pointer("/data/locks_failed"), nullptr);
  EXPECT_EQ(value->pointer("/list/01"), nullptr);
  EXPECT_EQ(value->pointer("/list/1"), nullptr);
  EXPECT_EQ(value->pointer("data"), nullptr);
}

TEST(ValueTest, RequestBodiesAreCompactWithSortedKeys) {
  JsonValue body;
  body.set("paths", JsonValue::array({"a", "b"}));
  body.set("force", false);
  EXPECT_EQ(to_json(body), R"({"force":false,"paths":["a","b"]})");
  const JsonValue login = JsonValue::object({{"username", "u"}, {"password", "p"}});
  EXPECT_EQ(to_json(login), R"({"password":"p","username":"u"})");
  EXPECT_EQ(to_json_pretty(login), "{\n  \"password\": \"p\",\n  \"username\": \"u\"\n}");
  EXPECT_EQ(to_json(JsonValue::object({{"commit_hash", nullptr}})), R"({"commit_hash":null})");
  EXPECT_EQ(JsonValue(5u), JsonValue(5));
  EXPECT_EQ(
      to_json(JsonValue::array({std::uint64_t{18446744073709551615u}, std::int16_t{-3}, 2.0})),
      "[18446744073709551615,-3,2.0]");
}

}  // namespace
}  // namespace quarvane::json
