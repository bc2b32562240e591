/*
 * Exercises the lock within one process by opening the same path several times, since each open
 * counts as a separate holder. Locks are released by destroying their objects, so scopes and
 * reset() set the order of events.
 */
#include "common/file_lock.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::common {
namespace {

TEST(FileLockTest, ExcludesEveryOtherOpenFileUntilReleased) {
  testing::TempDir dir;
  const auto path = dir / "workspace.lock";
  {
    auto held = FileLock::open(path);
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_TRUE(held->try_lock().value());
    auto other = FileLock::open(path);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->try_lock().value()) << "two holders at once";
  }
  // The block above has destroyed both objects, so nothing holds the lock although the file itself
  // still exists.
  auto later = FileLock::open(path);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->try_lock().value()) << "a released lock stays taken";
}

TEST(FileLockTest, AWaiterTakesTheLockOnceItIsReleased) {
  testing::TempDir dir;
  const auto path = dir / "workspace.lock";
  auto opened = FileLock::open(path);
  ASSERT_TRUE(opened && opened->try_lock().value());
  // The optional lets the test destroy the lock at a chosen moment instead of at the end of the
  // scope.
  std::optional<FileLock> held(std::move(*opened));
  auto waiter = FileLock::open(path);
  ASSERT_TRUE(waiter);
  bool taken = false;
  std::thread waiting([&] { taken = waiter->lock().has_value(); });
  // The thread may reach lock() before or after this release; both orders must end with the waiter
  // holding the lock. The join has to come before taken is read.
  held.reset();
  waiting.join();
  EXPECT_TRUE(taken);
  auto third = FileLock::open(path);
  ASSERT_TRUE(third);
  // The waiter object is still alive, so a refusal here shows that lock() really took the lock and
  // did not merely return success.
  EXPECT_FALSE(third->try_lock().value());
}

TEST(FileLockTest, AMissingFolderFailsNamingTheFile) {
  testing::TempDir dir;
  auto missing = FileLock::open(dir / "none" / "workspace.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.error().message().find("none/workspace.lock"), std::string::npos);
}

}  // namespace
}  // namespace quarvane::common
