#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::common {
namespace {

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
  auto result = replace_file_atomic(target, std::string_view("{\"a\":1}"), "blocked");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("blocked"), std::string::npos);
  EXPECT_EQ(read_file(target).value(), "{}");
}

TEST(AtomicFileTest, DefaultTemporaryNameCarriesProcessId) {
  std::string name = default_temp_name("/x/checkouts_1.json");
  EXPECT_TRUE(name.starts_with("checkouts_1.json."));
  EXPECT_TRUE(name.ends_with(".tmp"));
}

TEST(AtomicFileTest, ReadMissingFileNamesThePath) {
  auto result = read_file("/nonexistent/quarvane/file");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
  EXPECT_NE(result.error().message().find("/nonexistent/quarvane/file"), std::string::npos);
}

}  // namespace
}  // namespace quarvane::common
