/*
 * Checks the JSON and terminal text helpers on exact output strings. Where the expected text is
 * hard to write by hand, a second JSON library serves as the reference: it parses the success line
 * back, and it serializes the same ill-formed inputs for comparison. Nothing is printed by the
 * helpers here, since the tests call only those that return strings.
 */
#include "cli/output/output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quarvane::cli {
namespace {

TEST(OutputTest, SuccessLineEscapesAndStaysValidJson) {
  std::string line = success_line("said \"hi\" \\ \n\x01 ünïcode");
  EXPECT_EQ(line, R"({"success": true, "message": "said \"hi\" \\ \n\u0001 ünïcode"})");
  auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["message"], "said \"hi\" \\ \n\x01 ünïcode");
}

TEST(OutputTest, TerminalTextEscapesControlsAndBrokenBytes) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\x9B31m" in
  // one piece would not be the byte 9B and then "31m". The explicit length 8 keeps the text after
  // the embedded NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"Content/Maps/Arena.umap", "Content/Maps/Arena.umap"},
      {"Content/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE.uasset",
       "Content/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE.uasset"},
      {"Evil\nName", "Evil\\nName"},
      {"a\tb\rc", "a\\tb\\rc"},
      {"\x1b[2Jwiped", "\\x1b[2Jwiped"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\u009b31m"},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
      {"lone\x9B"
       "byte",
       "lone\\x9bbyte"},
      {"cut\xE2\x82", "cut\\xe2\\x82"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(terminal_text(in), out) << in;
    // The second pass must change nothing, which holds because backslashes are left alone: \x1b
    // written out as text is plain ASCII.
    EXPECT_EQ(terminal_text(terminal_text(in)), out) << in;
  }
}

TEST(OutputTest, PrettyAndCompactForms) {
  EXPECT_EQ(pretty_json(JsonValue::ordered({{"extended", 2}})), "{\n  \"extended\": 2\n}");
  // The keys are deliberately not in alphabetical order, so an encoder that sorted them would fail
  // here.
  const JsonValue ordered = JsonValue::ordered(
      {{"zeta", nullptr}, {"alpha", JsonValue::Array{}}, {"mid", JsonValue::ordered({})}});
  EXPECT_EQ(pretty_json(ordered), "{\n  \"zeta\": null,\n  \"alpha\": [],\n  \"mid\": {}\n}");
  EXPECT_EQ(compact_json(ordered), R"({"zeta":null,"alpha":[],"mid":{}})");
}

// File names from disk reach the output as they are; each ill-formed UTF-8
// sequence, in a key or a value, is printed as U+FFFD, exactly as a
// replacing JSON serializer prints it.
TEST(OutputTest, IllFormedUtf8IsReplacedAsASerializerWould) {
  // Covers cut sequences, overlong forms, a surrogate (ED A0 80) and a value above U+10FFFF (F4 90
  // 80 80). In E2 82 q" the quotation mark after the cut sequence must still come out escaped.
  const std::string texts[] = {
      "plain",
      "caf\xC3\xA9",
      "a\xFF"
      "b",
      "\xC3",
      "\xC3\x01",
      "\xE2\x82",
      "\xE2\x82q\"",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF0\x9F\x98",
      "\xF0\x9F\x98\x80 \x80\x80 \xC0\xAF \xF8\x88\x80\x80\x80",
  };
  for (const std::string& text : texts) {
    nlohmann::ordered_json reference;
    reference[text] = nlohmann::ordered_json::array({text, text + "\n"});
    const JsonValue document = JsonValue::ordered({{text, JsonValue::array({text, text + "\n"})}});
    const auto replace = nlohmann::ordered_json::error_handler_t::replace;
    EXPECT_EQ(pretty_json(document), reference.dump(2, ' ', false, replace)) << text;
    EXPECT_EQ(compact_json(document), reference.dump(-1, ' ', false, replace)) << text;
  }
}

}  // namespace
}  // namespace quarvane::cli
