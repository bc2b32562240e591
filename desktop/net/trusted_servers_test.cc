#include "desktop/net/trusted_servers.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

const std::string kFp1(95, 'a');
const std::string kFp2(95, 'b');

TEST(TrustedServersTest, TextRoundTripsAndQuotesHosts) {
  PinMap pins{{"vc.example.com", kFp1}, {"[::1]", kFp2}, {"plain", kFp1}};
  std::string text = trusted_servers_toml(pins);
  EXPECT_NE(text.find("[pinned_fingerprints]"), std::string::npos);
  EXPECT_NE(text.find("\"vc.example.com\" = \"" + kFp1 + "\""), std::string::npos);
  EXPECT_EQ(parse_trusted_servers(text), pins);
  EXPECT_EQ(parse_trusted_servers(trusted_servers_toml({})), PinMap{});
  EXPECT_FALSE(parse_trusted_servers("not [ toml"));
  EXPECT_FALSE(parse_trusted_servers("[pinned_fingerprints]\nh = 3\n"));
}

TEST(TrustedServersTest, StartUpMergesLegacyPinsAndCreatesTheFile) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "cfg/trusted_servers.toml";
  std::shared_ptr<PinStore> store = load_trusted_servers_from(path, {});
  EXPECT_TRUE(store->snapshot().empty());
  EXPECT_EQ(parse_trusted_servers(*common::read_file(path)), PinMap{});

  ASSERT_TRUE(save_trusted_servers_to(path, {{"both", kFp1}, {"file", kFp1}}));
  store = load_trusted_servers_from(path, {{"both", kFp2}, {"legacy", kFp2}});
  PinMap expected{{"both", kFp1}, {"file", kFp1}, {"legacy", kFp2}};
  EXPECT_EQ(store->snapshot(), expected);
  EXPECT_EQ(parse_trusted_servers(*common::read_file(path)), expected);
}

TEST(TrustedServersTest, DamagedFileIsNotOverwrittenUnread) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "trusted_servers.toml";
  ASSERT_TRUE(common::replace_file_atomic(path, std::string_view("[[broken"), "t.tmp"));
  std::shared_ptr<PinStore> store = load_trusted_servers_from(path, {{"legacy", kFp2}});
  EXPECT_EQ(store->snapshot(), (PinMap{{"legacy", kFp2}}));
  EXPECT_EQ(*common::read_file(path), "[[broken");
}

TEST(TrustedServersTest, SaveReportsAFolderThatCannotBeCreated) {
  testing::TempDir dir;
  ASSERT_TRUE(common::replace_file_atomic(dir / "file", std::string_view("x"), "t.tmp"));
  std::expected<void, std::string> saved =
      save_trusted_servers_to(dir / "file/sub/trusted_servers.toml", {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("create config dir ")) << saved.error();
}

}  // namespace
}  // namespace quarvane::desktop
