/*
 * Checks that trust store text survives writing and reading, that unsuitable texts are refused
 * with the right kind of error, and that saving handles folders and existing files. The round
 * trips compare whole maps, so a lost or altered entry shows up, and a few text searches pin down
 * the exact quoting.
 */
#include "user_config/trusted_servers.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::user_config {
namespace {

const std::string kFp1(95, 'a');
const std::string kFp2(95, 'b');

// The empty map is included because its text still has to contain the table header to be readable.
TEST(TrustedServersTest, TextRoundTripsAndQuotesHosts) {
  PinMap pins{{"vc.example.com", kFp1}, {"[::1]", kFp2}, {"plain", kFp1}};
  std::string text = trusted_servers_toml(pins);
  EXPECT_NE(text.find("[pinned_fingerprints]"), std::string::npos);
  EXPECT_NE(text.find("\"vc.example.com\" = \"" + kFp1 + "\""), std::string::npos);
  EXPECT_EQ(parse_trusted_servers(text), pins);
  EXPECT_EQ(parse_trusted_servers(trusted_servers_toml({})), PinMap{});
}

// Every key and fingerprint a file can hold reads back the same once written,
// in the form toml++ itself writes for the ordinary ones.
TEST(TrustedServersTest, AnyKeyIsWrittenSoItReadsBack) {
  // The keys cover both branches of the quoting: "plain" and "host-1_x" stay bare, while dots,
  // quotes, spaces, brackets, the empty key, control characters and non-ASCII bytes force quotes.
  const PinMap pins{
      {"plain", "x"},
      {"host-1_x", "x"},
      {"vc.example.com", "x"},
      {"v'com", "x"},
      {"", "x"},
      {"a b", "x"},
      {"[::1]:8443", "x"},
      {"q\"k\\", "x\"y\\z"},
      {"caf\xC3\xA9\x01\x7F", "\xC3\xA9\t\x01"},
  };
  const std::string text = trusted_servers_toml(pins);
  EXPECT_EQ(parse_trusted_servers(text), pins) << text;
  // The newlines on both sides make the search match a complete line, so a quoted "plain" would
  // not pass. The header line supplies a newline even before the first entry.
  EXPECT_NE(text.find("\nplain = \"x\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"v'com\" = \"x\"\n"), std::string::npos);
  EXPECT_EQ(trusted_servers_toml({}), "[pinned_fingerprints]\n");
}

TEST(TrustedServersTest, TextsThatAreNoTrustStore) {
  using Kind = TrustStoreParseError::Kind;
  struct Case {
    const char* text;
    Kind kind;
    std::string detail;
  };
  // In the last case the entry "a.b" is valid, yet the array under "c.d" fails the whole text, and
  // the detail names that key without its quotes.
  const Case cases[] = {
      {"", Kind::kNoTable, ""},
      {"other = 1\n", Kind::kNoTable, ""},
      {"pinned_fingerprints = 3\n", Kind::kNotATable, ""},
      {"[pinned_fingerprints]\nh = 3\n", Kind::kNotAString, "h"},
      {"[pinned_fingerprints]\n\"a.b\" = \"x\"\n\"c.d\" = [\"x\"]\n", Kind::kNotAString, "c.d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_trusted_servers(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), (TrustStoreParseError{c.kind, c.detail}));
  }
  // Tested apart from the table because the detail is the parser's own message, whose wording is
  // not fixed here.
  auto syntax = parse_trusted_servers("not [ toml");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, Kind::kSyntax);
  EXPECT_FALSE(syntax.error().detail.empty());
}

// The second save must leave just "new": the map passed in is the complete content and is not
// merged with what was on disk.
TEST(TrustedServersTest, WriteCreatesTheFolderAndReplacesTheFile) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "cfg/trusted_servers.toml";
  ASSERT_TRUE(write_trusted_servers(path, {{"old", kFp1}}));
  ASSERT_TRUE(write_trusted_servers(path, {{"new", kFp2}}));
  EXPECT_EQ(parse_trusted_servers(*common::read_file(path)), (PinMap{{"new", kFp2}}));
}

// A regular file stands where a folder is needed. mkdir on it reports EEXIST, which is passed
// over, and the next level down then fails.
TEST(TrustedServersTest, WriteReportsAFolderThatCannotBeCreated) {
  testing::TempDir dir;
  ASSERT_TRUE(common::replace_file_atomic(dir / "file", std::string_view("x"), "t.tmp"));
  std::expected<void, std::string> saved =
      write_trusted_servers(dir / "file/sub/trusted_servers.toml", {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("create config dir ")) << saved.error();
}

}  // namespace
}  // namespace quarvane::user_config
