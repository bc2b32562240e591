// The bridge's JSON against nlohmann-json, the reader and writer it used
// before: the same messages are read or refused, a message is written again
// with the same bytes, and an answer holding broken UTF-8 comes out the same.
#include "desktop/shell/bridge_json.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quarvane::desktop {
namespace {

using Reference = nlohmann::ordered_json;

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(BridgeJsonTest, ReadsAndRefusesWhatThePreviousReaderDid) {
  const std::string texts[] = {
      R"({"cmd":"get_settings","token":"t","args":{}})",
      R"({"token":"t","cmd":"x","args":{"z":1,"a":[true,false,null],"m":{"b":"","a":"é"}}})",
      // Escapes come back as the characters they stand for.
      R"({"s":"\u00e9\/\"\\\b\f\n\r\t\u0001\u007f\ud83d\ude00"})",
      // A key given twice keeps its first place and its later value.
      R"({"a":1,"b":2,"a":3})",
      R"([0,-0,-5,1.5,-0.0,100.0,1e2,123.456,0.001,9223372036854775807,9223372036854775808])",
      R"([18446744073709551615,-9223372036854775808,999999999999999.9,1.25e-4,1e-4])",
      " \t\r\n{\"cmd\":\"x\"} \n",
      "\xEF\xBB\xBF{\"cmd\":\"x\"}",
      nested(500),
      "\"caf\xC3\xA9\"",
      // Refused.
      "",
      " ",
      "{",
      R"({"cmd":"x",})",
      R"({"cmd":"x"} {})",
      R"({'cmd':"x"})",
      R"({"cmd":"x"}//)",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "[1e400]",
      "[-1e400]",
      "[NaN]",
      "[tru]",
      R"(["\ud800"])",
      R"(["\udc00"])",
      R"(["\ud800\u0041"])",
      R"(["\x"])",
      "[\"a\x01\"]",
      "[\"\xFF\"]",
      "[\"\xC3\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xC0\xAF\"]",
      "\xEF\xBB\xBF",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Reference reference = Reference::parse(text, nullptr, false);
    std::optional<IpcJson> ours = parse_bridge_json(text);
    ASSERT_EQ(ours.has_value(), !reference.is_discarded());
    if (ours) {
      EXPECT_EQ(json::to_json(*ours), reference.dump());
    }
  }
}

// A fraction from 1e15 on or below 1e-4 is written again in the form every
// other answer of the desktop has ("1e16", "1000000000000000.0", "0.00001"
// where nlohmann wrote "1e+16", "1e+15", "1e-05"): laid out differently, the
// value read back is the same.
TEST(BridgeJsonTest, NumbersInExponentFormKeepTheirValue) {
  for (std::string_view text : {"1e15", "1e16", "1e300", "1.5e-7", "1e-5", "-2.5e20",
                                "18446744073709551616", "-9223372036854775809"}) {
    SCOPED_TRACE(text);
    std::optional<IpcJson> ours = parse_bridge_json(text);
    ASSERT_TRUE(ours);
    EXPECT_EQ(Reference::parse(json::to_json(*ours)).get<double>(),
              Reference::parse(text).get<double>());
  }
}

TEST(BridgeJsonTest, ReadsAsDeepAsTheRepeatedKeySearchThenRefuses) {
  EXPECT_TRUE(parse_bridge_json(nested(1024)));
  EXPECT_FALSE(parse_bridge_json(nested(1025)));
}

TEST(BridgeJsonTest, AnswersReplaceBrokenUtf8AsBefore) {
  const std::string names[] = {
      "plain",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "\xFF",
      "a\xFE\xFF"
      "b",
      "\x80\x80",
      "\xC3",
      "a\xE2\x82",
      "a\xE2\x82"
      "b",
      "\xE0\x80\x80",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "\xC0\xAF",
      "\xC3\n",
      "quote\" back\\ tab\t ctl\x01 del\x7F",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    IpcJson ours = IpcJson::ordered({{"path", name},
                                     {"paths", IpcJson::array({name, "/w/b"})},
                                     {"count", -3},
                                     {"size", std::uint64_t{18446744073709551615u}},
                                     {"ok", true},
                                     {"none", nullptr},
                                     {"a", 1.5}});
    Reference reference = {{"path", name}, {"paths", Reference::array({name, "/w/b"})},
                           {"count", -3},  {"size", std::uint64_t{18446744073709551615u}},
                           {"ok", true},   {"none", nullptr},
                           {"a", 1.5}};
    IpcReply reply = resolved_json(ours);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, reference.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace quarvane::desktop
