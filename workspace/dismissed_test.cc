/*
 * Checks that a saved list comes back unchanged, with its exact bytes in the file, and that
 * damaged content reads as empty and survives the next save under another name.
 */
#include "workspace/dismissed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

TEST(Dismissed, KeepsOrderAndRepeats) {
  testing::TempDir dir;
  fs::create_directories(dir / ".quarvane");
  EXPECT_TRUE(load_dismissed(dir.path()).empty());
  const Paths paths = {"b", "a", "b"};
  save_dismissed(dir.path(), paths);
  EXPECT_EQ(common::read_file(dismissed_path(dir.path())).value(), "[\"b\",\"a\",\"b\"]");
  EXPECT_EQ(load_dismissed(dir.path()), paths);
}

TEST(Dismissed, DamagedFileReadsEmptyAndIsKeptAside) {
  testing::TempDir dir;
  fs::create_directories(dir / ".quarvane");
  // An object, an array holding a number and an unclosed array. Each overwrites the one before, so
  // only the last is there when the save runs.
  for (std::string_view text : {"{\"a\":1}", "[1]", "[\"a\""}) {
    std::ofstream(dismissed_path(dir.path()), std::ios::binary) << text;
    EXPECT_TRUE(load_dismissed(dir.path()).empty()) << text;
  }
  const Paths paths = {"x"};
  save_dismissed(dir.path(), paths);
  EXPECT_EQ(load_dismissed(dir.path()), paths);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir / ".quarvane")) {
    if (e.path().filename().string().starts_with("dismissed.json.corrupt-")) {
      EXPECT_EQ(common::read_file(e.path()).value(), "[\"a\"");
      ++kept;
    }
  }
  // One, not three: loading leaves a damaged file where it is.
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace quarvane::workspace
