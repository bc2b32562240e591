// config.toml is shared with the command-line client: each program writes it
// and the other reads it back, and neither loses the other's keys.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/session/user_config.h"
#include "cli/trust/trust_store.h"
#include "common/atomic_file.h"
#include "desktop/core/app_config.h"
#include "desktop/net/trusted_servers.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

// Points both programs' per-user folders into a temporary folder.
class ConfigInteropTest : public ::testing::Test {
 protected:
  ConfigInteropTest() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      saved_ = old;
    ::setenv("XDG_CONFIG_HOME", tmp_.path().c_str(), 1);
  }
  ~ConfigInteropTest() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::filesystem::path shared_file() { return *config_dir() / "config.toml"; }

  testing::TempDir tmp_;
  std::optional<std::string> saved_;
};

AppConfig desktop_config() {
  AppConfig c = AppConfig::defaults();
  c.default_server_url = "https://vault:9443";
  c.default_username = "bob";
  c.theme = "light";
  Repository r;
  r.workspace_id = "w1";
  r.id = "r1";
  r.name = "Game";
  r.server_url = c.default_server_url;
  r.local_path = "/work/game";
  c.recent_repositories = {r};
  c.auth_token = "legacy-token";
  c.auth_username = "bob";
  c.pinned_fingerprints = {{"vault", "aa:bb"}};
  c.accounts = {{"https://vault:9443", "bob", "Bob", true}};
  c.global_open_tabs = {{"w1", "vault_9443|bob"}};
  c.global_active_tab = "w1";
  c.active_account = "vault_9443|bob";
  return c;
}

TEST_F(ConfigInteropTest, TheCommandLineReadsTheDesktopsFileAndItsRewriteKeepsTheDesktopsKeys) {
  AppConfig written = desktop_config();
  ASSERT_TRUE(save_app_config(written));
  ASSERT_EQ(cli::user_config_path(), shared_file());

  cli::SharedConfig seen = cli::load_shared_config();
  EXPECT_EQ(seen.default_server_url, "https://vault:9443");
  EXPECT_EQ(seen.default_username, "bob");

  cli::scrub_config_credentials();  // the command line's whole-document rewrite
  auto back = load_config_at_startup();
  ASSERT_TRUE(back);
  AppConfig want = written;
  want.auth_token.reset();  // never written by the desktop either
  want.auth_username.reset();
  EXPECT_EQ(*back, want);
}

TEST_F(ConfigInteropTest, TheDesktopReadsTheCommandLinesFileAndKeepsItsKeys) {
  // What the command line leaves: its two defaults and, from older
  // versions, a plain-text token it has not scrubbed yet.
  std::filesystem::create_directories(shared_file().parent_path());
  ASSERT_TRUE(common::replace_file_atomic(shared_file(),
                                          "auth_token = \"t\"\nauth_username = \"eve\"\n"
                                          "default_server_url = \"https://build:8443\"\n"
                                          "default_username = \"eve\"\n",
                                          "config.toml.tmp"));
  auto loaded = load_config_at_startup();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->default_server_url, "https://build:8443");
  EXPECT_EQ(loaded->default_username, "eve");
  EXPECT_EQ(cli::read_legacy_token("eve"), "t");

  loaded->theme = "solarized";
  ASSERT_TRUE(save_app_config(*loaded));
  cli::SharedConfig seen = cli::load_shared_config();
  EXPECT_EQ(seen.default_server_url, "https://build:8443");
  EXPECT_EQ(seen.default_username, "eve");
  EXPECT_EQ(cli::read_legacy_token("eve"), std::nullopt);  // the desktop never writes a token
  auto again = load_config_at_startup();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->theme, "solarized");
}

TEST_F(ConfigInteropTest, EachProgramKeepsThePinsTheOtherSavedUnderOneKey) {
  const std::string fp1(95, 'a');
  const std::string fp2(95, 'b');
  // The command line pins a server named by an IPv6 URL written loosely...
  auto cli_pins = cli::load_trusted_servers();
  cli_pins->insert(*host_of_url("https://[2001:DB8:0::1]:9443/"), fp1);
  ASSERT_TRUE(cli::save_trusted_servers(*cli_pins));

  // ...the desktop finds it under the name its pin check derives, merges its
  // legacy pin and rewrites the file...
  std::shared_ptr<PinStore> desktop_pins = load_trusted_servers({{"vault", fp2}});
  EXPECT_EQ(desktop_pins->pin_of(*canonical_host("2001:db8::1")), fp1);

  // ...and the command line reads both back.
  auto again = cli::load_trusted_servers();
  EXPECT_EQ(again->snapshot(), (PinMap{{"[2001:db8::1]", fp1}, {"vault", fp2}}));
  EXPECT_FALSE(again->load_error());
}

}  // namespace
}  // namespace quarvane::desktop
