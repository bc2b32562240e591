/*
 * Checks the output helpers that return text: the success line, terminal escaping and the two JSON
 * layouts. Whole strings are compared, so spacing and key order count.
 */
#include "cli/app/output.h"

#include <gtest/gtest.h>

namespace quarvane::cli {
namespace {

TEST(OutputTest, SuccessLineEscapesAndStaysValidJson) {
  std::string line = success_line("said \"hi\" \\ \n\x01 ünïcode");
  EXPECT_EQ(line, R"({"success": true, "message": "said \"hi\" \\ \n\u0001 ünïcode"})");
  // Parsing back shows that the escapes decode to the original message.
  auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["message"], "said \"hi\" \\ \n\x01 ünïcode");
}

TEST(OutputTest, TerminalTextEscapesControlsAndBrokenBytes) {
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
    // This can hold only because backslashes are left as they are.
    EXPECT_EQ(terminal_text(terminal_text(in)), out) << in;
  }
}

TEST(OutputTest, PrettyAndCompactForms) {
  OutputJson doc;
  doc["extended"] = 2;
  EXPECT_EQ(pretty_json(doc), "{\n  \"extended\": 2\n}");
  OutputJson ordered;
  // Keys are added out of alphabetical order, so sorting them would fail the test.
  ordered["zeta"] = nullptr;
  ordered["alpha"] = OutputJson::array();
  ordered["mid"] = OutputJson::object();
  EXPECT_EQ(pretty_json(ordered), "{\n  \"zeta\": null,\n  \"alpha\": [],\n  \"mid\": {}\n}");
  EXPECT_EQ(compact_json(ordered), R"({"zeta":null,"alpha":[],"mid":{}})");
}

}  // namespace
}  // namespace quarvane::cli
