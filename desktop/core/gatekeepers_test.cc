// session_target: which server a command's request goes to and with whose
// token, for the open repository against the signed-in sessions.
#include "desktop/core/gatekeepers.h"

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

SessionUser user(std::string name) {
  return SessionUser{"1", std::move(name), std::nullopt, "user", false};
}

// Ana is signed in (and active) on `ana_server`; Bob, when given, on his own.
AppState signed_in(std::string ana_server, std::optional<std::string> bob_server = {}) {
  // Bob is stored but not activated. Ana's store_session returns the key that activate_session
  // needs, so "token-ana" is the active token in every case.
  AppState state;
  if (bob_server)
    state.store_session(*bob_server, user("bob"), "token-bob");
  state.activate_session(state.store_session(ana_server, user("ana"), "token-ana"));
  return state;
}

// An empty `account` stands for a repository saved before accounts existed.
Repository repo_on(std::string server_url, std::string account) {
  Repository repo;
  repo.workspace_id = "ws";
  repo.id = "1";
  repo.name = "game";
  repo.server_url = std::move(server_url);
  repo.account_key = std::move(account);
  repo.local_path = "/tmp/ws";
  return repo;
}

TEST(SessionTargetTest, TheTokenGoesOnlyToItsOwnSchemeHostAndPort) {
  const std::string ana = "https://vc.example:9443";
  const std::string ana_key = account_key(ana, "ana");
  // An empty `code` means success, and then just `base` and `token` are compared. Otherwise the
  // error's code, server and user name are.
  struct Case {
    const char* name;
    std::string repo_server;  // empty: no repository open
    std::string repo_account;
    std::optional<std::string> bob_server;
    std::string base;   // expected target, or
    std::string token;  // empty when refused with
    std::string code;
    std::string server_url = {};  // of ACCOUNT_REAUTH_REQUIRED
    std::string username = {};
  };
  // The expected user names follow repository_user. With an empty account key it falls back to the
  // current user, "ana"; with "vc.example_9444|bob", which has no accounts entry, it takes the
  // part after the '|', "bob". In the default port case the key is found by its exact text, then
  // ":443" and no port count as the same https origin. The last case differs from the one before
  // it in the scheme of Bob's session, and that alone withholds his token.
  const Case cases[] = {
      {"no repository", "", "", {}, ana, "token-ana", ""},
      {"same server spelled otherwise",
       "HTTPS://VC.example:9443/x",
       ana_key,
       {},
       "HTTPS://VC.example:9443/x",
       "token-ana",
       ""},
      {"the scheme's default port", "https://other.example", "other.example_443|bob",
       std::string("https://other.example:443"), "https://other.example", "token-bob", ""},
      {"a repository from before accounts",
       "https://other.example",
       "",
       {},
       "",
       "",
       "ACCOUNT_REAUTH_REQUIRED",
       "https://other.example",
       "ana"},
      {"plain http on the same host",
       "http://vc.example:9443",
       ana_key,
       {},
       "",
       "",
       "ACCOUNT_REAUTH_REQUIRED",
       "http://vc.example:9443",
       "ana"},
      {"another port",
       "https://vc.example:9444",
       "vc.example_9444|bob",
       {},
       "",
       "",
       "ACCOUNT_REAUTH_REQUIRED",
       "https://vc.example:9444",
       "bob"},
      {"the repository's own account", "https://other.example", "other.example|bob",
       std::string("https://other.example/"), "https://other.example", "token-bob", ""},
      {"own account of another scheme", "https://other.example", "other.example|bob",
       std::string("http://other.example"), "", "", "ACCOUNT_REAUTH_REQUIRED",
       "https://other.example", "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state = signed_in(ana, c.bob_server);
    // With no repository set, the base URL has to come from Ana's session.
    if (!c.repo_server.empty())
      state.current_repo = repo_on(c.repo_server, c.repo_account);
    CommandResult<SessionTarget> target = session_target(state);
    if (c.code.empty()) {
      // Must stop the test on failure, since the lines below read the target.
      ASSERT_TRUE(target) << target.error().display_text();
      EXPECT_EQ(target->base_url, c.base);
      EXPECT_EQ(target->token, c.token);
      continue;
    }
    // Must stop the test if a target was returned, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(target) << target->base_url;
    EXPECT_EQ(target.error().code(), c.code);
    EXPECT_EQ(target.error().server_url(), c.server_url);
    EXPECT_EQ(target.error().username(), c.username);
  }
}

// The repository and Ana's session share one server in every case, so the token's owner is not in
// question and a refusal must come from check_bearer_destination.
TEST(SessionTargetTest, NoTokenOverPlainHttpToAnotherMachine) {
  // "vc.example:8443" has no scheme and is no URL. It still matches itself as text in same_server,
  // so it gets as far as the destination check and is refused there.
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:8080", true}, {"http://127.0.0.1:8080/", true},
      {"http://10.1.2.3:8080", false}, {"http://vc.example", false},
      {"vc.example:8443", false},  // libcurl would guess plain http
  };
  for (const auto& [server, allowed] : cases) {
    SCOPED_TRACE(server);
    AppState state = signed_in(server);
    // The key is built from the same server and user as the session, so the active session is the
    // one chosen.
    state.current_repo = repo_on(server, account_key(server, "ana"));
    CommandResult<SessionTarget> target = session_target(state);
    EXPECT_EQ(target.has_value(), allowed);
    if (!allowed) {
      // Repeats the condition as an assertion, because the EXPECT above does not stop the test
      // before error() is read.
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().code(), "NETWORK_ERROR");
      // Both refusal messages begin with these words, so the check holds for plain http and for a
      // text that is no URL.
      EXPECT_NE(target.error().message().find("Refusing to send the session token"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarvane::desktop
