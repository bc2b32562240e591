/*
 * Runs replacement and reading against real files: the content after a replacement, the state
 * after a failed one, the resulting mode, the default temporary name and the error text. The tests
 * that write do so in a TempDir and choose the temporary's name themselves, so that they can look
 * for that name afterwards or plant something under it.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::common {
namespace {

// The second call covers a target that already exists. It can use the same temporary name because
// the first rename moved that file away.
TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporary) {
  testing::TempDir dir;
  auto target = dir / "config.toml";
  ASSERT_TRUE(replace_file_atomic(target, std::string_view("old"), "config.toml.1.tmp"));
  ASSERT_TRUE(replace_file_atomic(target, std::string_view("new"), "config.toml.1.tmp"));
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.toml.1.tmp"));
}

TEST(AtomicFileTest, FailureLeavesTargetUntouched) {
  testing::TempDir dir;
  auto target = dir / "snapshots.json";
  ASSERT_TRUE(replace_file_atomic(target, std::string_view("{}"), "t"));
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directory(dir / "blocked");
  // Opening a folder for writing fails, so the call returns before the rename. The error carries
  // the temporary's path, which is why the message is searched for "blocked".
  auto result = replace_file_atomic(target, std::string_view("{\"a\":1}"), "blocked");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("blocked"), std::string::npos);
  EXPECT_EQ(read_file(target).value(), "{}");
}

// A secret's file is never readable by others, even when an earlier run
// left a world-readable temporary of the same name behind.
TEST(AtomicFileTest, GivenModeHoldsOverAStaleTemporary) {
  testing::TempDir dir;
  auto target = dir / "local-api.toml";
  ASSERT_TRUE(replace_file_atomic(dir / "stale", std::string_view("x"), "t"));
  std::filesystem::rename(dir / "stale", dir / "local-api.toml.1.tmp");
  std::filesystem::permissions(dir / "local-api.toml.1.tmp", std::filesystem::perms(0666));
  ASSERT_TRUE(
      replace_file_atomic(target, std::string_view("secret"), "local-api.toml.1.tmp", 0600));
  // A rename keeps the mode of the file it moves, so the target shows what the temporary had:
  // 0600, not the planted 0666.
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(read_file(target).value(), "secret");
}

// The process id differs from run to run, so only the text on either side of it is checked.
TEST(AtomicFileTest, DefaultTemporaryNameCarriesProcessId) {
  std::string name = default_temp_name("/x/checkouts_1.json");
  EXPECT_TRUE(name.starts_with("checkouts_1.json."));
  EXPECT_TRUE(name.ends_with(".tmp"));
}

// The code must survive the rewrapping in read_file, which adds the path to the error.
TEST(AtomicFileTest, ReadMissingFileNamesThePath) {
  auto result = read_file("/nonexistent/quarvane/file");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
  EXPECT_NE(result.error().message().find("/nonexistent/quarvane/file"), std::string::npos);
}

}  // namespace
}  // namespace quarvane::common
