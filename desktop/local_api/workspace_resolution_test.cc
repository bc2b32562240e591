/*
 * Checks both lookups against small hand-made sets of records, each placed so that a wrong order
 * or a missing comparison would give a different folder. The state cases share one AppState; the
 * configuration test saves a real file in a temporary folder and reads it back through the lookup.
 */
#include "desktop/local_api/workspace_resolution.h"

#include <gtest/gtest.h>

#include "desktop/core/app_config.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

Repository repo(std::string id, std::string account_key, std::string server_url,
                std::string local_path) {
  Repository r;
  // Built from local_path before that string is moved away below.
  r.workspace_id = "w-" + local_path;
  r.id = std::move(id);
  r.account_key = std::move(account_key);
  r.server_url = std::move(server_url);
  r.local_path = std::move(local_path);
  r.name = "game";
  return r;
}

TEST(WorkspaceResolutionTest, ListsInOrderByAccountThenByServer) {
  const std::string ana = account_key("https://srv:8443", "ana");
  AppState state = AppState::from_config(AppConfig::defaults());
  // A query for "5" without an account passes the first record by its id and stops at the second.
  // The third is on the same server too, so it would win if the order were reversed.
  state.open_tabs = {repo("9", ana, "https://srv:8443", "/tab-other-repo"),
                     repo("5", "", "HTTP://SRV:8443/", "/tab-unowned"),
                     repo("5", "other|bob", "https://srv:8443", "/tab-bob")};
  // This record comes after an unowned match in the tabs and lies on another server. Finding it
  // shows that the walk by key covers both lists before unowned records count, and ignores the
  // server.
  state.recent_repos = {repo("5", ana, "https://elsewhere", "/recent-ana"),
                        repo("6", "", "https://srv:8443", "")};
  struct Case {
    const char* name;
    WorkspaceQuery query;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"no account: the first on a server that normalises alike",
       {"5", std::nullopt, "https://srv:8443", ""},
       "/tab-unowned"},
      {"no account: scheme, case and trailing slash do not count",
       {"5", std::nullopt, "srv:8443/", ""},
       "/tab-unowned"},
      {"no account: another repository on the same server is not found",
       {"7", std::nullopt, "https://srv:8443", ""},
       std::nullopt},
      {"account: its own record first, wherever its server",
       {"5", ana, "https://srv:8443", "ana"},
       "/recent-ana"},
      {"account: else an unowned record on its server",
       {"5", "srv_8443|zoe", "https://srv:8443", "zoe"},
       "/tab-unowned"},
      {"account: another account's record is not its own",
       {"5", "srv_9|zoe", "https://srv:9", "zoe"},
       std::nullopt},
      {"a record without a folder names none",
       {"6", std::nullopt, "https://srv:8443", ""},
       std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_workspace_in_state(state, c.query), c.folder) << c.name;
}

TEST(WorkspaceResolutionTest, TheAccountsStoredConfigurationIsTheLastResort) {
  testing::TempDir dir;
  AppConfig stored = AppConfig::defaults();
  stored.default_server_url = "https://srv:8443";
  stored.default_username = "ana";
  // The first record has the right id but another server, so it is passed over; the second differs
  // from the query only in the case of its host. Neither has an account key, which this lookup
  // does not ask for.
  stored.recent_repositories = {repo("5", "", "https://other:1", "/elsewhere"),
                                repo("5", "", "https://SRV:8443", "/stored")};
  ASSERT_TRUE(save_app_config_in(dir.path(), stored));
  WorkspaceQuery query{"5", account_key("https://srv:8443", "ana"), "https://srv:8443", "ana"};
  EXPECT_EQ(resolve_workspace_in_account_config(dir.path(), query), "/stored");
  // The same file would still match, but without an account the lookup gives up before loading it.
  query.account_key.reset();
  EXPECT_EQ(resolve_workspace_in_account_config(dir.path(), query), std::nullopt);
}

}  // namespace
}  // namespace quarvane::desktop
