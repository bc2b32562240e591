#include "cli/app/output.h"

#include <gtest/gtest.h>

namespace quarvane::cli {
namespace {

TEST(OutputTest, SuccessLineEscapesAndStaysValidJson) {
  std::string line = success_line("said \"hi\" \\ \n\x01 ünïcode");
  EXPECT_EQ(line, R"({"success": true, "message": "said \"hi\" \\ \n\u0001 ünïcode"})");
  auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["message"], "said \"hi\" \\ \n\x01 ünïcode");
}

TEST(OutputTest, PrettyAndCompactForms) {
  OutputJson doc;
  doc["extended"] = 2;
  EXPECT_EQ(pretty_json(doc), "{\n  \"extended\": 2\n}");
  OutputJson ordered;
  ordered["zeta"] = nullptr;
  ordered["alpha"] = OutputJson::array();
  ordered["mid"] = OutputJson::object();
  EXPECT_EQ(pretty_json(ordered), "{\n  \"zeta\": null,\n  \"alpha\": [],\n  \"mid\": {}\n}");
  EXPECT_EQ(compact_json(ordered), R"({"zeta":null,"alpha":[],"mid":{}})");
}

}  // namespace
}  // namespace quarvane::cli
