/*
 * Checks the shared settings in two groups: decoding and appending on plain strings, and the
 * functions that work on a path through a fixture with a temporary folder. The file tests write a
 * document, call one function and read the text back, looking both for the intended change and for
 * unrelated keys that must survive it. Files that are missing or not TOML get their own cases,
 * because there the functions must leave the disk as it was.
 */
#include "user_config/shared_config.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::user_config {
namespace {

// The username inside [[accounts]] is nested, and decoding looks at top-level keys only, so it
// cannot replace "ana". Absent keys leave the members at their defaults, which is a success and
// not an error.
TEST(DecodeSharedConfigTest, ReadsItsTwoKeysAndPassesOverTheRest) {
  auto config = decode_shared_config(
      "default_server_url = \"https://q.example\"\ndefault_username = \"ana\"\n"
      "theme = \"dark\"\n[[accounts]]\nserver_url = \"x\"\nusername = \"y\"\n"
      "[window]\nwidth = 1200\n");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, (SharedConfig{"https://q.example", "ana"}));

  auto none = decode_shared_config("theme = \"dark\"\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, SharedConfig{});

  auto syntax = decode_shared_config("not toml at all = = \n");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_FALSE(syntax.error().syntax.empty());
  EXPECT_FALSE(syntax.error().key);
}

// The integer in theme draws no error because that key is not a shared one. The error's position
// points at the value on the second line; toml++ counts lines from 1.
TEST(DecodeSharedConfigTest, ASharedKeyOfAnotherKindNamesTheKeyAndTheKind) {
  auto wrong = decode_shared_config("theme = 1\ndefault_username = 3\n");
  ASSERT_FALSE(wrong.has_value());
  ASSERT_TRUE(wrong.error().key);
  EXPECT_EQ(wrong.error().key->key, "default_username");
  EXPECT_EQ(wrong.error().key->found, toml::node_type::integer);
  EXPECT_EQ(wrong.error().key->where.line, 2u);
}

// The values hold a quote, a backslash and a control character, which must be escaped: an
// unescaped \b inside a TOML basic string would read back as a backspace.
TEST(AppendSharedKeysTest, WritesWhatDecodeReadsBack) {
  SharedConfig config{"https://q.example:8443/\"x\"", "ana\\b\x01"};
  std::string text;
  append_shared_keys(text, config);
  EXPECT_TRUE(text.starts_with("default_server_url = \"https://q.example:8443/\\\"x\\\"\"\n"))
      << text;
  EXPECT_EQ(decode_shared_config(text), config);
}

// The path lies in a subfolder that does not exist at first, so a test that skips write() starts
// with neither file nor folder.
class UserConfigFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "cfg" / "config.toml"; }
  void write(std::string_view text) {
    std::filesystem::create_directories(path().parent_path());
    ASSERT_TRUE(common::replace_file_atomic(path(), text, "config.toml.tmp").has_value());
  }
  // Stands in a marker for a file that cannot be read, so a comparison can show that nothing was
  // created.
  std::string read() { return common::read_file(path()).value_or("<missing>"); }

 private:
  testing::TempDir dir_;
};

TEST_F(UserConfigFileTest, MissingFileHasNoTokenAndIsNotCreated) {
  EXPECT_EQ(read_legacy_token(path(), "alice"), std::nullopt);
  remove_legacy_credential(path());
  EXPECT_EQ(read(), "<missing>");
}

TEST_F(UserConfigFileTest, TokenOnlyForTheSameUser) {
  write("default_server_url = \"https://s\"\nauth_token = \"t\"\nauth_username = \"alice\"\n");
  EXPECT_EQ(read_legacy_token(path(), "alice"), "t");
  EXPECT_EQ(read_legacy_token(path(), "Alice"), std::nullopt);
  EXPECT_EQ(read_legacy_token(path(), "bob"), std::nullopt);
}

// The search for "auth_" covers both legacy keys at once. The theme comes back in single quotes
// because the document is printed anew by toml++, not edited in place.
TEST_F(UserConfigFileTest, RemovalKeepsEveryOtherKey) {
  write(
      "# desktop settings\ntheme = \"dark\"\nauth_token = \"t\"\nauth_username = \"alice\"\n"
      "[window]\nwidth = 800\n");
  remove_legacy_credential(path());
  const std::string text = read();
  EXPECT_EQ(text.find("auth_"), std::string::npos) << text;
  EXPECT_NE(text.find("theme = 'dark'"), std::string::npos) << text;
  EXPECT_NE(text.find("width = 800"), std::string::npos) << text;
}

// The second file has one shared key with an old value and lacks the other, so the call has to
// replace one and insert the other.
TEST_F(UserConfigFileTest, WritingTheDefaultsKeepsEveryOtherKey) {
  ASSERT_EQ(write_shared_keys(path(), {"https://a", "ana"}), true);  // folder and file created
  write("theme = \"dark\"\ndefault_username = \"old\"\n[window]\nwidth = 800\n");
  ASSERT_EQ(write_shared_keys(path(), {"https://b", "bob"}), true);
  const std::string text = read();
  EXPECT_EQ(decode_shared_config(text), (SharedConfig{"https://b", "bob"}));
  EXPECT_NE(text.find("theme = 'dark'"), std::string::npos) << text;
  EXPECT_NE(text.find("width = 800"), std::string::npos) << text;
}

TEST_F(UserConfigFileTest, WritingTheDefaultsLeavesAFileThatIsNotTomlAlone) {
  write("default_username = = \n");
  ASSERT_EQ(write_shared_keys(path(), {"https://b", "bob"}), false);
  EXPECT_EQ(read(), "default_username = = \n");
}

// The first line alone would be valid, but parsing is all or nothing, so the broken second line
// keeps the token line in place as well.
TEST_F(UserConfigFileTest, RemovalLeavesAnUnparsableFileAlone) {
  write("auth_token = \"t\"\nnot toml at all [\n");
  remove_legacy_credential(path());
  EXPECT_EQ(read(), "auth_token = \"t\"\nnot toml at all [\n");
}

}  // namespace
}  // namespace quarvane::user_config
