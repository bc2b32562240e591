/*
 * Tests the manifest's text form, its user ids and the life of the file on disk. The text tests
 * render content and parse it back; the file tests give each manifest object a temporary folder
 * and read the result from disk through the same parser. Two objects on one folder stand for two
 * processes, since each keeps its own token and withdrawn flag.
 */
#include "desktop/local_api/local_api_manifest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "descriptor_shortage.h"
#include "desktop/core/app_config.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The value is a whole signed decimal or 0: blanks, an exponent or a lone sign spoil it, and a
// number beyond 64 bits gives 0 and is not clamped. The two limits themselves still parse.
TEST(ManifestUserIdTest, OnlyASignedDecimalThatFits) {
  struct Case {
    const char* id;
    std::int64_t value;
  };
  const Case cases[] = {{"42", 42},
                        {"+7", 7},
                        {"-5", -5},
                        {"abc", 0},
                        {"", 0},
                        {"-", 0},
                        {"+", 0},
                        {" 4", 0},
                        {"4 ", 0},
                        {"1e3", 0},
                        {"99999999999999999999", 0},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : cases)
    EXPECT_EQ(manifest_user_id(c.id), c.value) << "'" << c.id << "'";
}

TEST(ManifestTextTest, KeysInOrderAndReadBack) {
  LocalApiManifestContent none{51234, std::string(64, 'a'), "1.6.86", {}};
  std::string text = local_api_manifest_toml(none);
  // An empty list is spelled out as accounts = [], while entries become [[accounts]] tables, as
  // the second half checks.
  EXPECT_EQ(text, "port = 51234\ntoken = \"" + std::string(64, 'a') +
                      "\"\ndesktop_version = \"1.6.86\"\naccounts = []\n");
  EXPECT_EQ(parse_local_api_manifest(text).value(), none);

  LocalApiManifestContent two = none;
  // The second account has quotes, a non-ASCII letter, a negative id and a trailing slash in the
  // address, all of which have to survive the round trip.
  two.accounts = {{"srv_1|ana", "ana", 3, "https://srv:1"},
                  {"srv_1|zoë \"q\"", "zoë \"q\"", -1, "https://srv:1/"}};
  text = local_api_manifest_toml(two);
  // find returns the first match, so with two accounts the order checks look at the first entry's
  // keys.
  auto at = [&](std::string_view key) {
    return text.find(key);
  };
  EXPECT_LT(at("port ="), at("token ="));
  EXPECT_LT(at("token ="), at("desktop_version ="));
  EXPECT_LT(at("desktop_version ="), at("[[accounts]]"));
  EXPECT_LT(at("key ="), at("username ="));
  EXPECT_LT(at("username ="), at("user_id ="));
  EXPECT_LT(at("user_id ="), at("server_url ="));
  EXPECT_EQ(parse_local_api_manifest(text).value(), two);
}

class ManifestFileTest : public ::testing::Test {
 protected:
  // Signs in n accounts, user0 and user1; ids has two entries, so n is at most 2. The id "x" is
  // not a number and covers the fallback to 0.
  AppState state_with_sessions(std::size_t n) {
    AppState state = AppState::from_config(AppConfig::defaults());
    const char* ids[] = {"42", "x"};
    for (std::size_t i = 0; i < n; ++i) {
      state.store_session(
          "https://srv:8443",
          SessionUser{ids[i], "user" + std::to_string(i), std::nullopt, "user", false},
          "token" + std::to_string(i));
    }
    return state;
  }
  LocalApiManifestContent read() {
    return parse_local_api_manifest(common::read_file(dir_ / "local-api.toml").value()).value();
  }

  // Declared before manifest_, whose initializer takes the folder's path from it.
  testing::TempDir dir_;
  LocalApiManifest manifest_{dir_.path()};
};

TEST_F(ManifestFileTest, WrittenPrivateAndWithTheSignedInAccounts) {
  // Nothing is published yet, so the rewrite finds no port or token and returns before writing.
  rewrite_local_api_accounts(manifest_, state_with_sessions(2));
  EXPECT_FALSE(fs::exists(dir_ / "local-api.toml")) << "nothing before the endpoint is bound";

  manifest_.publish({4242, "tok"});
  ASSERT_TRUE(manifest_.write(4242, "tok", {}));
  EXPECT_EQ(fs::status(dir_ / "local-api.toml").permissions(), fs::perms(0600));
  EXPECT_TRUE(read().accounts.empty());

  rewrite_local_api_accounts(manifest_, state_with_sessions(2));
  LocalApiManifestContent content = read();
  EXPECT_EQ(content.port, 4242);
  EXPECT_EQ(content.token, "tok");
  EXPECT_EQ(content.desktop_version, "1.6.86");
  ASSERT_EQ(content.accounts.size(), 2u);
  EXPECT_EQ(content.accounts[0], (LocalApiAccount{account_key("https://srv:8443", "user0"), "user0",
                                                  42, "https://srv:8443"}));
  EXPECT_EQ(content.accounts[1].user_id, 0);
  // The rewrite puts a new file in place of the first, so the mode is checked again.
  EXPECT_EQ(fs::status(dir_ / "local-api.toml").permissions(), fs::perms(0600));
}

TEST_F(ManifestFileTest, FailedReplaceKeepsWhatWasThereAndLeavesNoTemporary) {
  // A folder in the file's place makes the rename fail.
  fs::create_directories(dir_ / "local-api.toml" / "kept");
  auto written = manifest_.write(1, "tok", {});
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs::exists(dir_ / "local-api.toml" / "kept"));
  // A temporary file left behind would show up here as a second name in the folder.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename(), "local-api.toml");
}

TEST_F(ManifestFileTest, WithdrawnOnlyWhileItHoldsOurTokenAndNeverWrittenAgain) {
  manifest_.publish({1, "ours"});
  ASSERT_TRUE(manifest_.write(1, "ours", {}));
  manifest_.withdraw();
  EXPECT_FALSE(fs::exists(dir_ / "local-api.toml"));
  // The port and token are still published, so it is the withdrawn flag that stops this write.
  rewrite_local_api_accounts(manifest_, state_with_sessions(1));
  EXPECT_FALSE(fs::exists(dir_ / "local-api.toml"));

  // Another process's endpoint wrote the file since: it stays.
  LocalApiManifest other_process{dir_.path()};
  other_process.publish({2, "theirs"});
  ASSERT_TRUE(other_process.write(2, "theirs", {}));
  LocalApiManifest stale{dir_.path()};
  stale.publish({1, "ours"});
  stale.withdraw();
  EXPECT_EQ(read().token, "theirs");
}

// A withdrawal that could not read the file (the process out of descriptors,
// say) is not the end of it: the next one removes the file, and nothing is
// written in between.
TEST_F(ManifestFileTest, AWithdrawalThatCouldNotReadTheFileIsTriedAgain) {
  if (quarvane::testing::kShortageMisleadsTheSanitizers)
    GTEST_SKIP() << "a process out of descriptors misleads the sanitizers' own checks";
  manifest_.publish({1, "ours"});
  ASSERT_TRUE(manifest_.write(1, "ours", {}));
  {
    // The shortage lasts for this block only; the withdrawal inside it cannot open the file and
    // leaves the removal to the next call.
    quarvane::testing::DescriptorShortage shortage;
    ASSERT_TRUE(shortage.active());
    manifest_.withdraw();
  }
  ASSERT_TRUE(fs::exists(dir_ / "local-api.toml")) << "the file could not be read";
  // A refused write still reports success, so the accounts list, still empty after the rewrite
  // below, is what proves the refusal.
  ASSERT_TRUE(manifest_.write(1, "ours", {}));
  rewrite_local_api_accounts(manifest_, state_with_sessions(1));
  EXPECT_TRUE(read().accounts.empty()) << "no write once withdrawn";

  manifest_.withdraw();
  EXPECT_FALSE(fs::exists(dir_ / "local-api.toml"));
}

}  // namespace
}  // namespace quarvane::desktop
