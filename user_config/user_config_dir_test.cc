/*
 * Checks the folder creation against a real temporary folder: the modes of new and existing
 * folders, and the error when a file blocks the way.
 */
#include "user_config/user_config_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::user_config {
namespace {

namespace fs = std::filesystem;

// The mask strips the file type bits, leaving permissions that compare directly with 0700. A
// failed stat gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask only takes bits away: under 000 a plain mkdir would give 0777.
class UmaskZero {
 public:
  // umask sets the new mask and returns the old one, so one call both clears and saves it. The
  // destructor restores it even when an ASSERT leaves the test early.
  UmaskZero() : saved_(::umask(0)) {}
  ~UmaskZero() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(CreateUserFolder, EveryFolderItMakesIsTheUsersAloneAndOthersStayAsTheyWere) {
  testing::TempDir dir;
  const fs::path existing = dir / "home";
  fs::create_directory(existing);
  // Set explicitly, so that the starting mode does not depend on the umask of the test run.
  fs::permissions(existing, fs::perms(0755), fs::perm_options::replace);
  const fs::path folder = existing / ".config" / "quarvane";
  {
    UmaskZero zero;
    ASSERT_TRUE(create_user_folder(folder));
    ASSERT_TRUE(create_user_folder(folder)) << "an existing folder is no error";
  }
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(existing / ".config"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST(CreateUserFolder, AFileInTheWayIsNamed) {
  testing::TempDir dir;
  const fs::path file = dir / "config";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto made = create_user_folder(file / "quarvane");
  ASSERT_FALSE(made);
  // The context is the level at which mkdir failed, one below the blocking file.
  EXPECT_EQ(made.error().context, (file / "quarvane").string());
}

}  // namespace
}  // namespace quarvane::user_config
