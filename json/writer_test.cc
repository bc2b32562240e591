/*
 * Checks the writer at three levels: the escaping of strings, the text of doubles and the layout
 * of whole documents. Escaping is compared with a plain model that works one byte at a time,
 * because the real routine takes eight bytes at once and could go wrong at a word's edge. The
 * layout test sends one fixed sequence of calls through a compact and a pretty writer, so any
 * difference in output comes from the style alone.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "json/number_text.h"

namespace quarvane::json {
namespace {

TEST(WriterTest, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The slash, 0x7f and the two bytes of a UTF-8 character pass through unchanged; control
  // characters without a short form take the six-character one.
  append_json_string(out, "q\"b\\s\t\n\r\b\f\x01\x1f/\x7f\xC3\xA9");
  EXPECT_EQ(out, "\"q\\\"b\\\\s\\t\\n\\r\\b\\f\\u0001\\u001f/\x7f\xC3\xA9\"");
}

// The escaping one byte at a time, as the header states it.
std::string escaped_by_byte(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below, so the comparison uses the unsigned value.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20) {
          static constexpr char kDigits[] = "0123456789abcdef";
          out += "\\u00";
          // The high half comes first: 0x1f gives the digits 1 and f.
          out += kDigits[u >> 4];
          out += kDigits[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Every byte value at every place of texts up to three words long, so each
// lands in a word read whole, in the tail and across a word's edge; and a
// text that is mostly breaks, appended after what the buffer holds.
TEST(WriterTest, EscapesEveryByteWhereverItFalls) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t length = 1; length <= 24; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(value);
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, escaped_by_byte(text))
            << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
  std::string lines;
  for (int i = 0; i < 1000; ++i)
    lines += i % 3 == 2 ? "\n" : std::to_string(i % 10) + "\n";
  lines += "\x7f\"\\\xC3\xA9\x1f";
  // The buffer starts with content, so the result also shows that the earlier bytes survive and
  // the string begins after them.
  std::string out = "[1,";
  append_json_string(out, lines);
  EXPECT_EQ(out, "[1," + escaped_by_byte(lines));
  out.clear();
  append_json_string(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(WriterTest, ShortestRoundTripDoubles) {
  // The form changes with size: 1e15 is written out in full and 1e16 takes an exponent, while
  // 0.00001 is written out and 1.25e-7 is not. Whole numbers keep a ".0".
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e-7, "1.25e-7"},
      {0.00001, "0.00001"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {-2.5e300, "-2.5e300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_shortest_double(out, c.value);
    EXPECT_EQ(out, c.text);
    // Reading the text back must give the same double. Since -0.0 equals 0.0, only the text
    // comparison above checks the sign.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
  }
  std::string out;
  JsonWriter writer(out);
  writer.begin_array();
  // These go through the writer because number() is what turns values that are not finite into
  // null, before the shortest-form routine is reached.
  writer.number(std::nan(""));
  writer.number(std::numeric_limits<double>::infinity());
  writer.end_array();
  EXPECT_EQ(out, "[null,null]");
}

// Each key is followed by exactly one value, and every begin has its end in reverse order. The
// object inside the array and the two empty containers exercise the writer's return to the state
// of the enclosing level.
void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("id");
  w.int64(-1);
  w.key("max");
  w.uint64(4294967295u);
  w.key("files");
  w.begin_array();
  w.string("a");
  w.begin_object();
  w.key("k");
  w.null();
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("ok");
  w.boolean(true);
  w.end_object();
}

TEST(WriterTest, CompactAndPrettyForms) {
  std::string compact;
  JsonWriter c(compact);
  write_sample(c);
  EXPECT_EQ(
      compact,
      R"({"id":-1,"max":4294967295,"files":["a",{"k":null}],"empty":[],"none":{},"ok":true})");

  std::string pretty;
  // Lines are indented two spaces per open container, so "k", three levels deep, gets six.
  JsonWriter p(pretty, JsonStyle::kPretty);
  write_sample(p);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"id\": -1,\n"
            "  \"max\": 4294967295,\n"
            "  \"files\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"ok\": true\n"
            "}");
}

}  // namespace
}  // namespace quarvane::json
