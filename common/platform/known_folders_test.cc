/*
 * Checks how the per-user folders follow from the XDG variables and HOME. Each test sets every
 * variable its result depends on through scoped guards, so the environment of the test run does
 * not leak in. The guards change the whole process, so these tests must not run beside other
 * threads that use the environment.
 */
#include "common/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quarvane::common {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied first, because setenv or unsetenv
  // may invalidate the pointer from getenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set, which the destructor restores differently from a
  // variable set to an empty string.
  std::optional<std::string> old_;
};

TEST(KnownFoldersTest, XdgVariablesWin) {
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
  ScopedEnv data("XDG_DATA_HOME", "/tmp/data");
  ScopedEnv cache("XDG_CACHE_HOME", "/tmp/cache");
  auto dirs = user_project_dirs();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->config_dir, "/tmp/cfg/quarvane");
  EXPECT_EQ(dirs->preference_dir, dirs->config_dir);
  EXPECT_EQ(dirs->data_dir, "/tmp/data/quarvane");
  EXPECT_EQ(dirs->cache_dir, "/tmp/cache/quarvane");
}

TEST(KnownFoldersTest, RelativeXdgValueFallsBackToHome) {
  ScopedEnv home("HOME", "/home/a");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  auto dirs = user_project_dirs();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->config_dir, "/home/a/.config/quarvane");
  EXPECT_EQ(dirs->data_dir, "/home/a/.local/share/quarvane");
}

// Config and cache have usable values, but data has neither its variable nor HOME. One missing
// base empties the whole result, so callers never get a partly filled set.
TEST(KnownFoldersTest, NoBaseMeansNoFoldersAtAll) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", "/tmp/cache");
  EXPECT_FALSE(user_project_dirs());
}

}  // namespace
}  // namespace quarvane::common
