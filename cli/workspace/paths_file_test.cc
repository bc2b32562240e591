/*
 * Checks that read_paths_file splits and trims a list, and that a missing file gives the full
 * error text.
 */
#include "cli/workspace/paths_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace quarvane::cli {
namespace {

TEST(ReadPathsFile, TrimsAndDropsEmptyLines) {
  testing::TempDir dir;
  // Mixes Windows and plain line ends, blank lines, outer white space and an unterminated last
  // line; three paths must remain.
  std::ofstream(dir / "list.txt", std::ios::binary)
      << "Content/A.uasset\r\n\r\n   \n\t Config/B.ini  \r\nlast";
  auto paths = read_paths_file(dir / "list.txt");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<std::string>{"Content/A.uasset", "Config/B.ini", "last"}));

  auto missing = read_paths_file(dir / "none.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "cannot read --paths-file " + (dir / "none.txt").string() +
                                        ": No such file or directory");
}

}  // namespace
}  // namespace quarvane::cli
