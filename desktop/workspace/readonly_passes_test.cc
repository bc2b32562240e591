// The read-only passes: unsafe and missing paths are passed over, the other
// files still change, and only the write bits move.
#include "desktop/workspace/readonly_passes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/file_attributes.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits and drops the file type, so results compare directly with octal modes.
mode_t mode_of(const fs::path& path) {
  struct ::stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReadonlyPassesTest, EachPassChangesOnlyTheWriteBitsOfSafePaths) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "ws";
  fs::create_directories(root / "a");
  // These come first in the list, so the checks on the later files also show that a path passed
  // over does not end the pass.
  std::vector<std::string> paths{"../outside", "/etc/hosts", "", "gone.txt"};
  for (int i = 0; i < 600; ++i) {  // enough for several workers
    const std::string path = "a/f" + std::to_string(i);
    std::ofstream(root / path) << i;
    ::chmod((root / path).c_str(), 0750);
    paths.push_back(path);
  }
  // Really exists, so a pass that followed "../outside" would turn its 0644 into 0444 and be
  // noticed.
  std::ofstream(dir.path() / "outside") << "x";
  ::chmod((dir.path() / "outside").c_str(), 0644);

  revert_set_readonly(root, paths);
  // 0750 without its write bits is 0550: read and execute stay.
  EXPECT_EQ(mode_of(root / "a/f0"), 0550u);
  EXPECT_EQ(mode_of(root / "a/f599"), 0550u);
  EXPECT_EQ(mode_of(dir.path() / "outside"), 0644u);
  checkout_clear_readonly(root, paths);
  EXPECT_FALSE(*common::is_readonly(root / "a/f0"));
  EXPECT_FALSE(*common::is_readonly(root / "a/f599"));
  // The owner's execute bit has survived both passes.
  EXPECT_EQ(mode_of(root / "a/f0") & 0100, 0100u);
  checkout_clear_readonly(root, paths);  // already writable: unchanged
  EXPECT_FALSE(*common::is_readonly(root / "a/f10"));
  post_commit_set_readonly(root, paths);
  EXPECT_TRUE(*common::is_readonly(root / "a/f10"));
  EXPECT_EQ(mode_of(dir.path() / "outside"), 0644u);
  // An empty list still gives one worker, the calling thread, whose loop ends at once.
  revert_set_readonly(root, {});
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
}

}  // namespace
}  // namespace quarvane::desktop
