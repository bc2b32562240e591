/*
 * Compares the quoted form of sample texts with the exact expected output, from empty text through
 * each short escape to hex escapes and UTF-8.
 */
#include "common/debug_quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvane::common {
namespace {

TEST(DebugQuotedTest, EscapesWhatCouldForgeOrGarbleALine) {
  // The NUL sample gives its length, 5, because a plain literal would end at the NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_quoted(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace quarvane::common
