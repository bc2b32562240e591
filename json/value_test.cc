/*
 * Checks the value tree from outside: parsing and writing in both object forms, number kinds,
 * pointer lookup, building values by hand and the handling of repeated keys. Most tests compare
 * the written text, which shows member order and number form at once. Equality and the accessors
 * cover what text cannot show, such as two object forms that hold the same members but are
 * different values.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvane::json {
namespace {

// The second "b" replaces 1 with the array, and the nested object is sorted as well.
TEST(ValueTest, ObjectsSortKeysAndKeepTheLaterDuplicate) {
  auto value = parse_json(R"({"b":1,"a":{"y":true,"x":null},"b":[2,"s"]})");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  EXPECT_EQ(to_json(*value), R"({"a":{"x":null,"y":true},"b":[2,"s"]})");
}

TEST(ValueTest, NumbersKeepTheirKind) {
  // The third number is 2^64 - 1, above the signed range, so it becomes kUint. 1e2 is whole but
  // written with an exponent, so it stays a double and comes out as 100.0; -0.0 keeps its sign.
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
  // A negative number has no unsigned reading, so -1 gives nothing rather than wrapping round.
  EXPECT_FALSE(items[1].as_u64().has_value());
  EXPECT_EQ(to_json(*value), "[1,-1,18446744073709551615,1.5,100.0,-0.0]");
}

// In the second path ~1 stands for the slash in "a/b" and ~0 for the tilde in "~k". The failures
// are a missing key, an index with a leading zero, an index one past the end and a path without
// its slash.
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
  // A default value is null and turns into a sorted object on the first set(), so "force" is
  // written ahead of "paths". Array items keep the order given.
  JsonValue body;
  body.set("paths", JsonValue::array({"a", "b"}));
  body.set("force", false);
  EXPECT_EQ(to_json(body), R"({"force":false,"paths":["a","b"]})");
  const JsonValue login = JsonValue::object({{"username", "u"}, {"password", "p"}});
  EXPECT_EQ(to_json(login), R"({"password":"p","username":"u"})");
  EXPECT_EQ(to_json_pretty(login), "{\n  \"password\": \"p\",\n  \"username\": \"u\"\n}");
  EXPECT_EQ(to_json(JsonValue::object({{"commit_hash", nullptr}})), R"({"commit_hash":null})");
  // Equality depends on both being stored in the same form, whatever the type they were built
  // from.
  EXPECT_EQ(JsonValue(5u), JsonValue(5));
  EXPECT_EQ(
      to_json(JsonValue::array({std::uint64_t{18446744073709551615u}, std::int16_t{-3}, 2.0})),
      "[18446744073709551615,-3,2.0]");
}

// Empty containers stay on one line in the pretty form too, with no break between their brackets.
TEST(ValueTest, OrderedObjectsWriteTheirKeysInTheOrderGiven) {
  JsonValue document = JsonValue::ordered({
      {"zeta", nullptr},
      {"alpha", JsonValue::Array{}},
      {"mid", JsonValue::ordered({})},
      {"list", JsonValue::array({JsonValue::ordered({{"b", 1}, {"a", 2}})})},
  });
  EXPECT_EQ(to_json(document), R"({"zeta":null,"alpha":[],"mid":{},"list":[{"b":1,"a":2}]})");
  EXPECT_EQ(to_json_pretty(document),
            "{\n"
            "  \"zeta\": null,\n"
            "  \"alpha\": [],\n"
            "  \"mid\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"b\": 1,\n"
            "      \"a\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  // A sorted object inside an ordered one keeps its own form, and the other way round.
  EXPECT_EQ(to_json(JsonValue::ordered({{"y", JsonValue::object({{"d", 1}, {"c", 2}})},
                                        {"x", JsonValue::ordered({{"d", 1}, {"c", 2}})}})),
            R"({"y":{"c":2,"d":1},"x":{"d":1,"c":2}})");
}

// The second "b" hands its 3 to the first place. Later, set("b") changes that place again while
// set("c") appends, which leaves three members.
TEST(ValueTest, OrderedObjectsHoldEachKeyOnceInItsFirstPlace) {
  JsonValue value = JsonValue::ordered({{"b", 1}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(to_json(value), R"({"b":3,"a":2})");
  value.set("c", true);
  value.set("b", "again");
  EXPECT_EQ(to_json(value), R"({"b":"again","a":2,"c":true})");
  EXPECT_TRUE(value.is_object());
  // An ordered object counts as an object but is not reachable through as_object(), so callers
  // need as_ordered_object().
  EXPECT_EQ(value.as_object(), nullptr);
  ASSERT_NE(value.as_ordered_object(), nullptr);
  EXPECT_EQ(value.as_ordered_object()->size(), 3u);
  EXPECT_EQ(value.find("a")->as_i64(), 2);
  EXPECT_EQ(value.find("d"), nullptr);
  EXPECT_EQ(JsonValue::ordered({{"n", JsonValue::ordered({{"k", 1}})}}).pointer("/n/k")->as_i64(),
            1);
  // The two forms are different values even with the same members.
  EXPECT_NE(JsonValue::ordered({{"a", 1}}), JsonValue::object({{"a", 1}}));
  EXPECT_EQ(JsonValue::ordered({{"a", 1}}), JsonValue(OrderedObject{{"a", 1}}));
}

// An empty optional becomes null and a full one its content; vectors become arrays in their own
// order.
TEST(ValueTest, OptionalValuesAndListsConvert) {
  const std::optional<std::string> none;
  const std::optional<std::string> some = "ana";
  const std::vector<std::string> paths = {"b", "a"};
  const std::vector<std::int32_t> revisions = {3, -1};
  EXPECT_EQ(to_json(JsonValue::ordered(
                {{"none", none}, {"some", some}, {"paths", paths}, {"revs", revisions}})),
            R"({"none":null,"some":"ana","paths":["b","a"],"revs":[3,-1]})");
}

// The text has no spaces and no repeated keys, so the ordered form must give it back byte for
// byte, at every depth.
TEST(ValueTest, OrderedReadingKeepsTheTextsOrder) {
  const std::string text = R"({"z":{"y":1,"x":[{"q":null,"p":true}]},"a":"s","m":-1.5})";
  auto ordered = parse_json_ordered(text);
  ASSERT_TRUE(ordered.has_value()) << ordered.error().text();
  EXPECT_EQ(to_json(*ordered), text);
  EXPECT_EQ(ordered->pointer("/z/x/0/p")->as_bool(), true);
  auto sorted = parse_json(text);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(to_json(*sorted), R"({"a":"s","m":-1.5,"z":{"x":[{"p":true,"q":null}],"y":1}})");
  // Errors are the reader's, as for the sorted form.
  for (const char* bad : {R"({"a":1,})", R"({"a" 1})", "[1,2", R"({"a":1} x)"}) {
    auto a = parse_json_ordered(bad);
    auto b = parse_json(bad);
    ASSERT_FALSE(a.has_value()) << bad;
    ASSERT_FALSE(b.has_value()) << bad;
    EXPECT_EQ(a.error().text(), b.error().text()) << bad;
  }
}

// Repeated keys in a text, in small objects and in objects large enough to be
// resolved by sorting: each key keeps its first place and its last value.
TEST(ValueTest, OrderedReadingOfRepeatedKeys) {
  // 16 is the largest object resolved by pairwise comparison and 17 the smallest resolved by
  // sorting.
  for (const int count : {3, 16, 17, 200}) {
    std::string text = "{";
    std::vector<std::string> first_order;
    std::map<std::string, int> last_value;
    for (int i = 0; i < count; ++i) {
      // For 3 members the modulus is 3 and no key repeats. For 16 and 17 it is 7, so every key is
      // k0 and only the last value is left. For 200 it is 68, so 68 keys come two or three times
      // each.
      const std::string key = "k" + std::to_string((i * 7) % (count / 3 + 2));
      if (!last_value.contains(key))
        first_order.push_back(key);
      last_value[key] = i;
      text += (i == 0 ? "\"" : ",\"") + key + "\":" + std::to_string(i);
    }
    text += "}";
    std::string expected = "{";
    for (const std::string& key : first_order) {
      expected +=
          (expected.size() == 1 ? "\"" : ",\"") + key + "\":" + std::to_string(last_value[key]);
    }
    expected += "}";
    auto value = parse_json_ordered(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_EQ(to_json(*value), expected) << count;
  }
}

}  // namespace
}  // namespace quarvane::json
