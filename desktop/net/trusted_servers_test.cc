#include "desktop/net/trusted_servers.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"
#include "user_config/trusted_servers.h"

namespace quarvane::desktop {
namespace {

const std::string kFp1(95, 'a');
const std::string kFp2(95, 'b');

TEST(TrustedServersTest, StartUpMergesLegacyPinsAndCreatesTheFile) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "cfg/trusted_servers.toml";
  std::shared_ptr<PinStore> store = load_trusted_servers_from(path, {});
  EXPECT_TRUE(store->snapshot().empty());
  EXPECT_EQ(user_config::parse_trusted_servers(*common::read_file(path)), PinMap{});

  ASSERT_TRUE(save_trusted_servers_to(path, {{"both", kFp1}, {"file", kFp1}}));
  store = load_trusted_servers_from(path, {{"both", kFp2}, {"legacy", kFp2}});
  PinMap expected{{"both", kFp1}, {"file", kFp1}, {"legacy", kFp2}};
  EXPECT_EQ(store->snapshot(), expected);
  EXPECT_EQ(user_config::parse_trusted_servers(*common::read_file(path)), expected);
}

TEST(TrustedServersTest, DamagedFileIsNotOverwrittenUnread) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "trusted_servers.toml";
  ASSERT_TRUE(common::replace_file_atomic(path, std::string_view("[[broken"), "t.tmp"));
  std::shared_ptr<PinStore> store = load_trusted_servers_from(path, {{"legacy", kFp2}});
  EXPECT_EQ(store->snapshot(), (PinMap{{"legacy", kFp2}}));
  EXPECT_EQ(*common::read_file(path), "[[broken");
}

TEST(TrustedServersTest, AFileWithoutThePinTableIsKeptAndNamedInTheLoadError) {
  testing::TempDir dir;
  std::filesystem::path path = dir / "trusted_servers.toml";
  ASSERT_TRUE(common::replace_file_atomic(path, std::string_view("other = 1\n"), "t.tmp"));
  std::shared_ptr<PinStore> store = load_trusted_servers_from(path, {});
  EXPECT_EQ(store->load_error(), "missing field `pinned_fingerprints`");
  EXPECT_EQ(*common::read_file(path), "other = 1\n");
}

}  // namespace
}  // namespace quarvane::desktop
