/*
 * Checks on real files that the read-only switch touches write bits alone and that a missing path
 * gives an error from both functions.
 */
#include "common/file_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::common {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileAttributesTest, TogglesOnlyTheWriteBits) {
  testing::TempDir dir;
  auto file = dir / "Arena.umap";
  ASSERT_TRUE(replace_file_atomic(file, std::string_view("x"), "t"));
  ::chmod(file.c_str(), 0754);
  ASSERT_TRUE(set_readonly(file, true));
  // 0754 without the write bits 0222 is 0554.
  EXPECT_EQ(mode_of(file), 0554u);
  EXPECT_TRUE(is_readonly(file).value());
  ASSERT_TRUE(set_readonly(file, false));
  EXPECT_FALSE(is_readonly(file).value());
  // Which group and other write bits return depends on the umask of the test run, so the mask 0555
  // leaves them out of the comparison.
  EXPECT_EQ(mode_of(file) & 0555, 0554u & 0555) << "read and execute bits must survive";
  EXPECT_TRUE(mode_of(file) & S_IWUSR);
}

TEST(FileAttributesTest, MissingFileIsAnError) {
  testing::TempDir dir;
  EXPECT_FALSE(is_readonly(dir / "missing"));
  EXPECT_FALSE(set_readonly(dir / "missing", true));
}

}  // namespace
}  // namespace quarvane::common
