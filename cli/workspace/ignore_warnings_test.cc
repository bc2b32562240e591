/*
 * Loads the ignore rules twice from one temporary folder, first without an ignore file and then
 * with one, and checks the warning text as well as which paths the rules ignore.
 */
#include "cli/workspace/ignore_warnings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/output/output.h"
#include "temp_dir.h"

namespace quarvane::cli {
namespace {

TEST(IgnoreWarnings, TheCommandLinesWordsForWhatLoadingNoted) {
  testing::TempDir dir;
  std::ostringstream warnings;
  workspace::IgnoreRules rules = load_ignore_rules(dir.path(), warnings);
  EXPECT_EQ(warnings.str(), "Warning: no .quarvaneignore found, using default UE5 patterns\n");
  EXPECT_TRUE(rules.is_ignored("Saved/Logs/Game.log"));

  const std::string deep = std::string(100'000, '{') + "x" + std::string(100'000, '}');
  std::ofstream(dir.path() / ".quarvaneignore", std::ios::binary)
      << "*.umap\n# comment\n" + deep + "\n[abc\x1b[2J\n*.tmp\n";
  warnings.str("");
  rules = load_ignore_rules(dir.path(), warnings);
  EXPECT_EQ(warnings.str(), "Warning: .quarvaneignore line 3: invalid pattern " +
                                std::string(80, '{') +
                                "... is passed over\n"
                                "Warning: .quarvaneignore line 4: invalid pattern " +
                                terminal_text("[abc\x1b[2J") + " is passed over\n");
  // The valid patterns before and after the two bad lines still take effect.
  EXPECT_TRUE(rules.is_ignored("Content/Main.umap"));
  EXPECT_TRUE(rules.is_ignored("a.tmp"));
}

}  // namespace
}  // namespace quarvane::cli
