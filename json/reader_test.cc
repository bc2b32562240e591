// Syntax rules of the reader, through the generic value (every malformed text
// fails the same way whatever it is decoded into).
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"

namespace quarvane::json {
namespace {

// Gives one string for either result, the value written back as JSON after "ok " or the error's
// text, so a table row needs just two strings. A successful row shows how the value is written,
// not its input: 1e2 comes back as 100.0.
std::string parse_outcome(std::string_view text) {
  auto value = parse_json(text);
  return value ? "ok " + to_json(*value) : value.error().text();
}

struct ParseCase {
  std::string_view text;
  std::string_view expected;
};

TEST(ReaderTest, SyntaxErrorsWithTheirPositions) {
  // Columns count bytes and restart after a newline; at the end of the text the column is the
  // number of bytes on the last line. A control character is reported at its own byte, but broken
  // UTF-8 at the closing quote: in the row with \xc3 the bad byte is column 12 and the error names
  // column 15.
  const ParseCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"abcdefghij\xc3\\n\"", "invalid unicode code point at line 1 column 15"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"abcdefghijklmnopqrstu\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(parse_outcome(c.text), c.expected) << "input: " << c.text;
}

TEST(ReaderTest, AcceptsWellFormedText) {
  // An integer one above the largest unsigned 64-bit value becomes a double, and 1e-400 underflows
  // to 0.0 although 1e999 is an error. The long literals are split after \xA9 because a C++ hex
  // escape takes every hex digit that follows and would swallow the letters a to f.
  const ParseCase cases[] = {
      {" [ 1 , -2 , 3.5 , 1e2 , true , false , null ] \r\n\t",
       "ok [1,-2,3.5,100.0,true,false,null]"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"",
       "ok \"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\"caf\xC3\xA9\"", "ok \"caf\xC3\xA9\""},
      {"\"abcdefghijklmnop\\\"qrstuvwxyz\xC3\xA9"
       "abcdefgh\\u0041ijklmnopq\"",
       "ok \"abcdefghijklmnop\\\"qrstuvwxyz\xC3\xA9"
       "abcdefghAijklmnopq\""},
      {"1e-400", "ok 0.0"},
      {"-0", "ok 0"},
      {"-0.0", "ok -0.0"},
      {"18446744073709551615", "ok 18446744073709551615"},
      {"18446744073709551616", "ok 1.8446744073709552e19"},
      {"-9223372036854775808", "ok -9223372036854775808"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(parse_outcome(c.text), c.expected) << "input: " << c.text;
}

TEST(ReaderTest, NestingLimitCountsOpenArraysAndObjects) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(deepest).has_value());
  // The 128th opening bracket is the one refused, so the column in the error equals the depth.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_outcome(too_deep), "recursion limit exceeded at line 1 column 128");
}

TEST(ReaderTest, SkipsValuesOfAnyDepthWithoutKeepingThem) {
  // The outer bracket makes this 1001 arrays deep, far beyond the 127 that parse_json accepts, so
  // skipping must not apply that limit.
  const std::string nested = "[" + std::string(1000, '[') + std::string(1000, ']') +
                             ",{\"k\":{\"a\":[1,\"\\u0041\",null]}},\"s\",-1.5e3]";
  JsonReader reader(nested);
  ASSERT_TRUE(reader.skip_value());
  EXPECT_TRUE(reader.finish());

  // Skipping keeps no value but still checks commas, colons, escapes and literals.
  const std::string_view malformed[] = {"[1,]",    "{\"a\":1,}", "[1 2]",      "{\"a\" 1}",
                                        "\"\\x\"", "[",          "{\"a\":tru}"};
  for (const std::string_view text : malformed) {
    JsonReader r(text);
    EXPECT_FALSE(r.skip_value()) << text;
  }
}

// A skipped value's text lies between the offsets before and after it,
// without the white space around it.
TEST(ReaderTest, OffsetsFrameTheTextOfASkippedValue) {
  // The brace inside the string "}" must not be taken for the end of the inner object.
  const std::string_view text = R"({ "a" :  [1, {"b": "}"}] , "c":-0.5e1 })";
  JsonReader reader(text);
  ASSERT_EQ(reader.peek(), '{');
  ASSERT_TRUE(reader.enter());
  // The loop never changes this flag itself; the same variable goes to each next_key call.
  bool first = true;
  std::string_view key;
  std::vector<std::string> values;
  while (reader.next_key(first, key) == Step::kItem) {
    ASSERT_TRUE(reader.read_colon());
    // Called for its side effect: it moves past the white space after the colon, so that the
    // offset taken next is the value's first byte.
    reader.peek();
    const std::size_t begin = reader.offset();
    ASSERT_TRUE(reader.skip_value());
    values.emplace_back(text.substr(begin, reader.offset() - begin));
  }
  ASSERT_TRUE(reader.end_object());
  reader.leave();
  EXPECT_TRUE(reader.finish());
  // Also catches a loop that stopped early, since a missing value would change the list.
  EXPECT_EQ(values, (std::vector<std::string>{R"([1, {"b": "}"}])", "-0.5e1"}));
}

// Every cut of a document fails with an error and never reads past the end
// (the sanitizer build runs this too).
TEST(ReaderTest, EveryTruncationFailsCleanly) {
  const std::string text =
      R"({"a":[1,-2.5e-3,true,false,null,"s\u00e9\ud83d\ude00\n"],"b":{"c":{}},"d":"Ã©abcdefghijk"})";
  ASSERT_TRUE(parse_json(text).has_value());
  // The closing brace is the last byte, so every shorter prefix, the empty one included, is an
  // incomplete object.
  for (std::size_t n = 0; n < text.size(); ++n) {
    const std::string_view cut(text.data(), n);
    auto value = parse_json(cut);
    ASSERT_FALSE(value.has_value()) << cut;
    // Holds because the text has no real newline (its \n is an escape), so the column is a plain
    // byte count.
    EXPECT_LE(value.error().column, n);
    JsonReader reader(cut);
    EXPECT_FALSE(reader.skip_value() && reader.finish()) << cut;
  }
}

}  // namespace
}  // namespace quarvane::json
