/*
 * Tests the shared state's rules for tabs, recent workspaces, sessions and token expiry. The
 * fixture builds a state from the default configuration and points its saves at a temporary
 * folder, so opening and closing workspaces writes real files away from the user's own. Small
 * builders supply workspaces, users and tokens, and the checks read either the fields in memory or
 * the file loaded back from disk.
 */
#include "desktop/core/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "json/json.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

// Id, name and path derive from ws, so a wrong merge shows in the values. An empty account lets
// open_repository_state fill in the active one.
Repository account_repository(std::string ws, std::string account = "") {
  Repository r;
  r.workspace_id = ws;
  r.account_key = std::move(account);
  r.id = "id-" + ws;
  r.name = "name-" + ws;
  r.server_url = "https://vault";
  r.local_path = "/w/" + ws;
  return r;
}

// Builds a three-part token in unpadded URL-safe base64. The signature is a fixed word, so the
// expiry cases below rely on it not being verified.
std::string jwt(std::string_view claims) {
  auto part = [](std::string_view s) {
    return common::base64_encode(s, common::Base64Alphabet::kUrlSafe, false);
  };
  return part(R"({"alg":"HS256"})") + "." + part(claims) + ".sig";
}

SessionUser user(std::string name) {
  return SessionUser{"7", std::move(name), std::nullopt, "user", false};
}

class AppStateTest : public ::testing::Test {
 protected:
  // Must be set before a test opens or closes a workspace, as both save at once.
  AppStateTest() { state_.config_folder = tmp_.path() / "config"; }
  std::vector<std::string> ids(const std::vector<Repository>& list) {
    std::vector<std::string> out;
    for (const auto& r : list)
      out.push_back(r.workspace_id);
    return out;
  }
  testing::TempDir tmp_;
  AppState state_ = AppState::from_config(AppConfig::defaults());
};

TEST_F(AppStateTest, OpeningTheSameWorkspaceTwiceKeepsOneTabAndMovesItsRecentEntryFirst) {
  state_.open_repository_state(account_repository("a"));
  state_.open_repository_state(account_repository("b"));
  state_.open_repository_state(account_repository("a"));
  EXPECT_EQ(ids(state_.open_tabs), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(state_.recent_repos), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state_.current_repo->workspace_id, "a");
  EXPECT_EQ(state_.config.recent_repositories, state_.recent_repos);
}

TEST_F(AppStateTest, TabsAndRecentsAreBounded) {
  // Opens w0 to w20: ten tabs leave w11 to w20, and twenty recents leave w20 down to w1.
  for (int i = 0; i < 21; ++i)
    state_.open_repository_state(account_repository("w" + std::to_string(i)));
  ASSERT_EQ(state_.open_tabs.size(), kMaxOpenTabs);
  EXPECT_EQ(state_.open_tabs.front().workspace_id, "w11");  // the oldest tabs went first
  ASSERT_EQ(state_.recent_repos.size(), kMaxRecentRepos);
  EXPECT_EQ(state_.recent_repos.front().workspace_id, "w20");
  EXPECT_EQ(state_.recent_repos.back().workspace_id, "w1");  // w0 dropped
}

TEST_F(AppStateTest, ReopeningWithAnEmptyPathKeepsTheStoredPath) {
  state_.open_repository_state(account_repository("a"));
  Repository again = account_repository("a");
  again.local_path.clear();
  again.name = "renamed on the server";
  state_.open_repository_state(again);
  EXPECT_EQ(state_.recent_repos.front().local_path, "/w/a");
  EXPECT_EQ(state_.recent_repos.front().name, "name-a");  // the entry keeps its own name
  // The current record is the one passed in, so its empty path shows here although the recent
  // entry kept the stored one.
  EXPECT_EQ(state_.current_repo->local_path, "");
}

TEST_F(AppStateTest, ClosingTheOpenTabOpensTheLastOtherTabOfTheSameAccount) {
  state_.active_account = "vault|bob";
  state_.open_repository_state(account_repository("a"));
  state_.open_repository_state(account_repository("x", "vault|eve"));
  state_.open_repository_state(account_repository("b"));
  state_.open_repository_state(account_repository("c"));
  // The tabs are a, x, b, c. The search runs from the back, so b, which is also bob's, is found
  // before x is looked at.
  state_.close_repository_state("c");
  EXPECT_EQ(state_.current_repo->workspace_id, "b");
  state_.close_repository_state("a");  // not the open one
  EXPECT_EQ(state_.current_repo->workspace_id, "b");
  state_.close_repository_state("b");
  EXPECT_FALSE(state_.current_repo);  // only eve's tab is left
  EXPECT_EQ(ids(state_.open_tabs), std::vector<std::string>{"x"});
}

TEST_F(AppStateTest, SaveTabStateWritesTheTabsOfAllAccountsAndTheActiveOnesIds) {
  state_.active_account = "vault|bob";
  state_.other_tabs = {{"z", "vault|eve"}};
  state_.open_repository_state(account_repository("a"));
  state_.open_repository_state(account_repository("old-entry", ""));
  state_.open_repository_state(account_repository("x", "vault|eve"));
  auto saved = load_config_at_startup_in(*state_.config_folder);
  ASSERT_TRUE(saved);
  // Open tabs come first, then other_tabs. The entry opened without an account took bob's key, and
  // x is the active tab because it was opened last.
  std::vector<GlobalTabEntry> want = {
      {"a", "vault|bob"}, {"old-entry", "vault|bob"}, {"x", "vault|eve"}, {"z", "vault|eve"}};
  EXPECT_EQ(saved->global_open_tabs, want);
  EXPECT_EQ(saved->global_active_tab, "x");
  EXPECT_EQ(saved->active_account, "vault|bob");
  // x is left out, being eve's while bob is active.
  EXPECT_EQ(state_.config.open_tab_ids, (std::vector<std::string>{"a", "old-entry"}));
}

TEST_F(AppStateTest, ClosingAnUnknownWorkspaceStillSaves) {
  // Nothing matches and nothing is open, yet the call still ends in save_tab_state, which has to
  // create the file.
  state_.close_repository_state("nothing");
  EXPECT_TRUE(std::filesystem::exists(*state_.config_folder / "config.toml"));
}

TEST_F(AppStateTest, SessionsSwitchAndClearTogether) {
  std::string bob = state_.store_session("https://Vault", user("bob"), "t-bob");
  std::string eve = state_.store_session("https://vault", user("eve"), "t-eve");
  // The key drops the scheme and lower-cases the host.
  EXPECT_EQ(bob, "vault|bob");
  EXPECT_FALSE(state_.is_authenticated());  // stored, not active
  state_.activate_session(bob);
  EXPECT_EQ(state_.token, "t-bob");
  state_.activate_session("vault|nobody");
  EXPECT_EQ(state_.active_account, bob);
  state_.activate_session(eve);
  EXPECT_EQ(state_.current_user->username, "eve");
  state_.clear_active_session();
  EXPECT_FALSE(state_.is_authenticated());
  EXPECT_FALSE(state_.active_account);
  // Eve's session was the active one, so only hers is erased; bob's stays for a later switch.
  EXPECT_EQ(state_.sessions.count(eve), 0u);
  EXPECT_EQ(state_.sessions.count(bob), 1u);
}

TEST_F(AppStateTest, IsAuthenticatedReadsTheTokenExpiry) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  state_.current_user = user("bob");
  // One second left is valid and zero left is not. A missing or non-numeric exp, or text that
  // cannot be decoded, yields no expiry and counts as valid.
  const std::pair<std::string, bool> cases[] = {
      {jwt(R"({"exp":1700000001})"), true},
      {jwt(R"({"exp":1700000000})"), false},
      {jwt(R"({"exp":1600000000})"), false},
      {jwt(R"({"exp":"soon"})"), true},
      {jwt(R"({"sub":"7"})"), true},
      {"not-a-jwt", true},
      {"a.!!!.c", true},
      {jwt("not json"), true},
  };
  for (const auto& [token, want] : cases) {
    state_.token = token;
    EXPECT_EQ(state_.is_authenticated_at(now), want) << token;
  }
  // The last token counted as valid, so the refusal below comes from the missing user alone.
  state_.current_user.reset();
  EXPECT_FALSE(state_.is_authenticated_at(now));
}

TEST_F(AppStateTest, CurrentRepositoryWithoutOneIsAServerError) {
  auto none = state_.current_repository();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display_text(), "Server error: No repository open");
  state_.open_repository_state(account_repository("a"));
  auto open = state_.current_repository();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->local_path, "/w/a");
  EXPECT_EQ(open->workspace_id, "a");
}

TEST(SessionUserTest, WebFormKeepsFieldOrderAndNullEmail) {
  EXPECT_EQ(
      json::encode_json(user("bob")),
      R"({"id":"7","username":"bob","email":null,"role":"user","must_change_password":false})");
}

}  // namespace
}  // namespace quarvane::desktop
