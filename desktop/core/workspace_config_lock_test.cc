#include "desktop/core/workspace_config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

// Whether another open description of the folder could take the lock now.
bool free_for_another(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(WorkspaceConfigLockTest, HoldsAgainstEveryOtherOpenerUntilReleased) {
  testing::TempDir ws;
  std::filesystem::path folder = ws.path() / ".quarvane";
  std::filesystem::create_directories(folder);
  {
    auto held = WorkspaceConfigLock::acquire(folder);
    ASSERT_TRUE(held) << held.error().display_text();
    EXPECT_FALSE(free_for_another(folder));
    // The file inside may be replaced while the lock holds.
    std::ofstream(folder / "config.toml.tmp") << "[workspace]\n";
    std::filesystem::rename(folder / "config.toml.tmp", folder / "config.toml");
    EXPECT_FALSE(free_for_another(folder));
  }
  EXPECT_TRUE(free_for_another(folder));
  auto missing = WorkspaceConfigLock::acquire(ws.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::file_error("No such file or directory"));
}

}  // namespace
}  // namespace quarvane::desktop
