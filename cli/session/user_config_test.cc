#include "cli/session/user_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::cli {
namespace {

class UserConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    std::filesystem::create_directories(home_.path() / "quarvane");
  }
  std::filesystem::path path() const { return home_.path() / "quarvane" / "config.toml"; }
  void write(std::string_view text) {
    ASSERT_TRUE(common::replace_file_atomic(path(), text, "config.toml.tmp").has_value());
  }
  std::string read() { return common::read_file(path()).value_or("<missing>"); }

 private:
  testing::TempDir home_;
};

TEST_F(UserConfigTest, MissingFileGivesDefaults) {
  EXPECT_EQ(load_shared_config(), SharedConfig{});
  EXPECT_EQ(read_legacy_token("alice"), std::nullopt);
  scrub_config_credentials();
  EXPECT_EQ(read(), "<missing>");
}

TEST_F(UserConfigTest, LegacyTokenOnlyForTheSameUser) {
  write("default_server_url = \"https://s\"\nauth_token = \"t\"\nauth_username = \"alice\"\n");
  EXPECT_EQ(load_shared_config().default_server_url, "https://s");
  EXPECT_EQ(read_legacy_token("alice"), "t");
  EXPECT_EQ(read_legacy_token("Alice"), std::nullopt);
  EXPECT_EQ(read_legacy_token("bob"), std::nullopt);
}

TEST_F(UserConfigTest, ScrubRemovesOnlyTheLegacyKeys) {
  write(
      "# desktop settings\ntheme = \"dark\"\nauth_token = \"t\"\nauth_username = \"alice\"\n"
      "[window]\nwidth = 800\n");
  scrub_config_credentials();
  const std::string text = read();
  EXPECT_EQ(text.find("auth_"), std::string::npos) << text;
  EXPECT_NE(text.find("theme = 'dark'"), std::string::npos) << text;
  EXPECT_NE(text.find("width = 800"), std::string::npos) << text;
}

TEST_F(UserConfigTest, ScrubLeavesAnUnparsableFileAlone) {
  write("auth_token = \"t\"\nnot toml at all [\n");
  scrub_config_credentials();
  EXPECT_EQ(read(), "auth_token = \"t\"\nnot toml at all [\n");
  EXPECT_EQ(load_shared_config(), SharedConfig{});
}

}  // namespace
}  // namespace quarvane::cli
