// Tabs of two accounts on two servers: opened, switched, and restored after
// a restart, with each server only ever seeing its own session's token.
#include "desktop/workspace/workspace_commands_test_support.h"
#include "log_capture.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

class WorkspaceTabsTest : public WorkspaceCommandsTest {
 protected:
  fs::path folder_on(const std::string& name, const std::string& url) {
    return workspace_with(name, "[repository]\nid = \"\"\nname = \"game\"\nserver_url = \"" + url +
                                    "\"\n\n[workspace]\nowner = \"ana\"\n");
  }
  // The state a restart builds from the configuration folder, with the
  // given sessions signed in again and the saved active account active.
  void restart(const std::vector<std::pair<std::string, std::string>>& sessions) {
    auto loaded = load_config_at_startup_in(config_.path());
    ASSERT_TRUE(loaded);
    AppState fresh = AppState::from_config(*loaded, pins_);
    fresh.config_folder = config_.path();
    fresh.client = state_->unlocked().client;
    state_->unlocked() = std::move(fresh);
    // As the session restore does: the sessions back, the saved active
    // account active, nothing saved.
    AppState& state = state_->unlocked();
    for (const auto& [url, token] : sessions)
      state.store_session(url, SessionUser{"1", "ana", std::nullopt, "user", false}, token);
    if (state.config.active_account && state.sessions.contains(*state.config.active_account))
      state.activate_session(*state.config.active_account);
    else if (!state.sessions.empty())
      state.activate_session(state.sessions.begin()->first);
  }
};

TEST_F(WorkspaceTabsTest, TwoAccountsOnTwoServersSwitchedAndRestored) {
  test_server::TestServer& other = second();
  auto other_client = std::make_unique<ApiClient>(second_url(), *build_shared_http_client(pins_));
  auto other_login = other_client->login("ana", "other");
  ASSERT_TRUE(other_login);
  const std::string token1 = *ana_->token();
  const std::string token2 = other_login->token;

  const std::string key1 = sign_in(server_->url(), "ana", token1);
  Answer ws1 = call("open_repository", {{"localPath", folder_on("one", server_->url()).string()}});
  ASSERT_TRUE(ws1.ok) << ws1.body.dump();
  const std::string key2 = sign_in(second_url(), "ana", token2);
  Answer ws2 = call("open_repository", {{"localPath", folder_on("two", second_url()).string()}});
  ASSERT_TRUE(ws2.ok) << ws2.body.dump();
  EXPECT_EQ(ws1.body["id"], repo_id_);  // each id found on its own server
  EXPECT_FALSE(ws2.body["id"].get<std::string>().empty());

  Answer tabs = call("get_open_tabs");
  ASSERT_EQ(tabs.body["tabs"].size(), 2u);
  EXPECT_EQ(tabs.body["tabs"][0]["account_key"], key1);
  EXPECT_EQ(tabs.body["tabs"][1]["account_key"], key2);
  EXPECT_EQ(tabs.body["active_tab_id"], ws2.body["workspace_id"]);
  EXPECT_EQ(tabs.body["active_account"], key2);

  Answer switched = call("switch_repository", {{"workspaceId", ws1.body["workspace_id"]}});
  ASSERT_TRUE(switched.ok) << switched.body.dump();
  EXPECT_EQ(call("get_open_tabs").body["active_account"], key1);
  Answer unknown = call("switch_repository", {{"workspaceId", "nope"}});
  EXPECT_EQ(unknown.body["error"], "Repository not found: Workspace nope is not open as a tab");

  // Restart with both accounts signed in: both tabs, the last active one.
  restart({{second_url(), token2}, {server_->url(), token1}});
  Answer restored = call("restore_open_tabs");
  ASSERT_TRUE(restored.ok) << restored.body.dump();
  ASSERT_EQ(restored.body["tabs"].size(), 2u) << restored.body.dump();
  EXPECT_EQ(restored.body["active_tab_id"], ws1.body["workspace_id"]);
  EXPECT_EQ(restored.body["active_account"], key1);
  EXPECT_EQ(restored.body["tabs"][1]["id"], ws2.body["id"]);

  // Restart with only the first signed in: the second's tab is kept aside,
  // and switching to a tab of a signed-out account asks for its sign-in.
  restart({{server_->url(), token1}});
  restored = call("restore_open_tabs");
  ASSERT_EQ(restored.body["tabs"].size(), 1u) << restored.body.dump();
  EXPECT_EQ(restored.body["tabs"][0]["workspace_id"], ws1.body["workspace_id"]);
  const auto saved = load_config_at_startup_in(config_.path());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->global_open_tabs.size(), 2u);
  EXPECT_EQ(saved->global_open_tabs[1], (GlobalTabEntry{ws2.body["workspace_id"], key2}));
  {
    AppState& state = state_->unlocked();
    Repository parked;
    parked.workspace_id = "parked";
    parked.account_key = key2;
    parked.server_url = second_url();
    state.open_tabs.push_back(parked);
  }
  Answer reauth = call("switch_repository", {{"workspaceId", "parked"}});
  EXPECT_EQ(reauth.body["code"], "ACCOUNT_REAUTH_REQUIRED");
  EXPECT_EQ(reauth.body["username"], "ana");
  EXPECT_EQ(reauth.body["server_url"], second_url());

  for (const std::string& token : bearers_of(other))
    EXPECT_NE(token, token1);
  for (const std::string& token : bearers_of(*server_))
    EXPECT_NE(token, token2);
}

// The outgoing account's configuration that cannot be written is said in
// the log, and the switch goes on.
TEST_F(WorkspaceTabsTest, AnOutgoingConfigurationThatCannotBeSavedIsLogged) {
  second();
  auto other_client = std::make_unique<ApiClient>(second_url(), *build_shared_http_client(pins_));
  auto other_login = other_client->login("ana", "other");
  ASSERT_TRUE(other_login);
  sign_in(server_->url(), "ana", *ana_->token());
  Answer ws1 = call("open_repository", {{"localPath", folder_on("one", server_->url()).string()}});
  ASSERT_TRUE(ws1.ok) << ws1.body.dump();
  sign_in(second_url(), "ana", other_login->token);
  Answer ws2 = call("open_repository", {{"localPath", folder_on("two", second_url()).string()}});
  ASSERT_TRUE(ws2.ok) << ws2.body.dump();
  std::ofstream(config_.path() / "blocker") << "a file where a folder must be";
  state_->unlocked().config_folder = config_.path() / "blocker" / "config";
  quarvane::testing::LogCapture log;

  Answer switched = call("switch_repository", {{"workspaceId", ws1.body["workspace_id"]}});
  EXPECT_TRUE(switched.ok) << switched.body.dump();
  EXPECT_TRUE(log.contains("failed to save the outgoing account's config", log::Level::kWarn));
}

TEST_F(WorkspaceTabsTest, RestoreWithoutSignInOrSavedTabs) {
  Answer empty = call("restore_open_tabs");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.body.dump(), R"({"tabs":[],"active_tab_id":null,"active_account":null})");
  EXPECT_FALSE(fs::exists(config_.path() / "config.toml"));
  sign_in_ana();
  Answer none = call("restore_open_tabs");
  EXPECT_TRUE(none.body["tabs"].empty());
}

// Tabs saved by an older version (ids only) restore for the active account,
// a repository id missing from the list is read from the folder, and a tab
// whose workspace is gone is dropped.
TEST_F(WorkspaceTabsTest, OlderTabIdsAndIdsFromTheFolder) {
  const std::string key = sign_in_ana();
  const fs::path root = workspace_with(
      "w", "[repository]\nid = 42\nname = \"game\"\nserver_url = \"" + server_->url() + "\"\n");
  AppState& state = state_->unlocked();
  state.recent_repos = {
      Repository{"ws-a", "", "a", "", "game", server_->url(), root.string(), {}, 0},
      Repository{"ws-b", "", "b", "1", "game", server_->url(), "", {}, 0},
  };
  state.config.open_tab_ids = {"ws-a", "ws-b", "ws-gone"};
  (void)requests();
  Answer restored = call("restore_open_tabs");
  ASSERT_EQ(restored.body["tabs"].size(), 1u) << restored.body.dump();
  EXPECT_EQ(restored.body["tabs"][0]["id"], "42");
  EXPECT_EQ(restored.body["tabs"][0]["account_key"], key);
  EXPECT_EQ(restored.body["active_tab_id"], "ws-a");
  EXPECT_TRUE(requests().empty());  // the id came from the folder
  const auto saved = load_config_at_startup_in(config_.path());
  EXPECT_EQ(saved->global_open_tabs, (std::vector<GlobalTabEntry>{{"ws-a", key}}));
}

}  // namespace
}  // namespace quarvane::desktop
