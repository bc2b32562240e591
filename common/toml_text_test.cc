/*
 * Checks the TOML quoting against a table of raw texts and the exact quoted output.
 */
#include "common/toml_text.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

TEST(TomlTextTest, BasicStringsEscapeWhatTomlRequiresAndKeepTheRest) {
  const struct {
    // A text holding a NUL needs an explicit length, since a view made from a plain literal ends
    // at the first NUL.
    std::string_view text;
    std::string_view quoted;
  } kCases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"tab\tline\nfeed\fret\rbell\b", R"("tab\tline\nfeed\fret\rbell\b")"},
      {std::string_view("\x01\x1f\x7f", 3), R"("\u0001\u001F\u007F")"},
      {std::string_view("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(toml_basic_string(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace quarvane::common
