/*
 * Runs a table of inputs through LineSplitter with a limit of 8 bytes, feeding each in pieces of
 * 1, 3 and 1000 bytes. The expected lines are the same for all three sizes, so bytes held back
 * between calls must not change the result.
 */
#include "desktop/unreal/output_lines.h"

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

std::vector<std::string> split(std::string_view bytes, std::size_t piece, std::size_t max_line) {
  std::vector<std::string> lines;
  // The line is copied, because the splitter reuses the memory behind the view.
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, max_line);
  for (std::size_t i = 0; i < bytes.size(); i += piece)
    splitter.feed(bytes.substr(i, piece));
  splitter.finish();
  return lines;
}

TEST(LineSplitterTest, CutsLinesWhateverPiecesTheyArriveIn) {
  const std::string bad = "\xFF\xFE";
  // In the case of the cut sequence, byte 8 is the second half of a two-byte character, so the cut
  // backs off to 7 and the character opens the next piece.
  const SplitCase cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return before a line feed", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return kept", "a\rb\n", {"a\rb"}},
      {"no final line feed", "a\nlast", {"a", "last"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"invalid UTF-8 replaced, reading goes on",
       "ok\nbad" + bad + "\nafter\n",
       {"ok", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "after"}},
      {"UTF-8 kept", "caf\xC3\xA9\n", {"caf\xC3\xA9"}},
      {"overlong line cut",
       std::string(20, 'x') + "\n",
       {std::string(8, 'x'), std::string(8, 'x'), std::string(4, 'x')}},
      {"overlong cut not inside a sequence", "aaaaaaa\xC3\xA9zz\n", {"aaaaaaa", "\xC3\xA9zz"}},
      {"exactly the limit", std::string(8, 'y') + "\r\n", {std::string(8, 'y')}},
      {"nothing", "", {}},
  };
  for (const SplitCase& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(split(c.bytes, piece, 8), c.lines);
    }
  }
}

}  // namespace
}  // namespace quarvane::desktop
