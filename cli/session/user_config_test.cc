/*
 * Runs salvage_shared_keys over damaged texts and compares both keys with what their intact
 * top-level lines give.
 */
#include "cli/session/user_config.h"

#include <gtest/gtest.h>

namespace quarvane::cli {
namespace {

TEST(SalvageSharedKeys, TakesTheDefaultsThatSingleTopLevelLinesStillGive) {
  struct Case {
    const char* name;
    std::string text;
    SharedConfig expected;
  };
  // In the first case the cut `theme` line would fail a parse of the whole text, yet both defaults
  // above it survive. The binary case passes its length because it starts with a zero byte, where
  // a plain literal would end.
  const Case cases[] = {
      {"broken below the defaults",
       "default_server_url = \"https://vcs.example\"\ndefault_username = \"alice\"\ntheme = \"da",
       {"https://vcs.example", "alice"}},
      {"indented, with comments and carriage returns",
       "  default_username = \"alice\" # me\r\n\x01\x02\ndefault_server_url='https://x'\r\n",
       {"https://x", "alice"}},
      {"binary", std::string("\x00\xff\xfe\x80", 4), {}},
      {"inside a table", "[desktop]\ndefault_username = \"alice\"\n", {}},
      {"not text", "default_username = 5\ndefault_server_url = \"https://x\"\n", {"https://x", ""}},
      {"a line cut short", "default_username = \"ali", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(salvage_shared_keys(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace quarvane::cli
