// get_locks and release_lock: the server's locks, nothing local.
#include "desktop/workspace/checkout_commands_test_support.h"

namespace quarvane::desktop {
namespace {

class LockCommandsTest : public CheckoutCommandsTest {};

// Two accounts take the locks on the server, then ana lists them: both come back, and only hers is
// marked as owned. Results are keyed by path, so the server's order does not matter.
TEST_F(LockCommandsTest, ListsEveryLockAndMarksTheUsersOwn) {
  commit({{"Content/A.uasset", "a"}, {"Content/B.uasset", "b"}});
  ASSERT_TRUE(ana_->checkout(repo_id_, {"Content/A.uasset"}));
  ASSERT_TRUE(bob_->checkout(repo_id_, {"Content/B.uasset"}));
  sign_in_ana();
  open_workspace("w", {});
  Answer answer = call("get_locks");
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  ASSERT_EQ(answer.body.size(), 2u);
  std::map<std::string, std::pair<std::string, bool>> seen;
  for (const auto& lock : answer.body) {
    std::vector<std::string> keys;
    for (auto it = lock.begin(); it != lock.end(); ++it)
      keys.push_back(it.key());
    // The comparison is ordered, so the fields must come in this sequence with none added.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "locked_by", "acquired_at", "expires_at",
                                              "is_owned"}));
    EXPECT_TRUE(lock["expires_at"].get<std::string>().ends_with("Z"));
    seen[lock["path"].get<std::string>()] = {lock["locked_by"].get<std::string>(),
                                             lock["is_owned"].get<bool>()};
  }
  EXPECT_EQ(seen["Content/A.uasset"], (std::pair<std::string, bool>{"ana", true}));
  EXPECT_EQ(seen["Content/B.uasset"], (std::pair<std::string, bool>{"bob", false}));
}

TEST_F(LockCommandsTest, ReleasingALockLeavesTheFileCheckedOutLocally) {
  commit({{"Content/A.uasset", "a"}});
  sign_in_ana();
  open_workspace("w", {});
  synced("Content/A.uasset", "a", revision_of("Content/A.uasset"));
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/A.uasset"}}}).ok);
  ASSERT_EQ(lock_holder("Content/A.uasset"), "ana");
  (void)requests();
  ASSERT_TRUE(call("release_lock", {{"path", "Content/A.uasset"}}).ok);
  std::vector<nlohmann::json> sent = requests();
  // The checkout's requests were taken before the release, so this is the release alone, with no
  // token renewal beside it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/locks/" + repo_id_ + "/release");
  // The server has let go of the lock while the local side is unchanged: the file is writable and
  // its path still recorded.
  EXPECT_EQ(lock_holder("Content/A.uasset"), "");
  EXPECT_TRUE(writable("Content/A.uasset"));
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/A.uasset"}));
}

// With neither a session nor a workspace the answer is about the session; the missing workspace
// shows only after signing in. Both commands open the workspace the same way, so one call of each
// covers the two refusals.
TEST_F(LockCommandsTest, RefusedWithoutASessionOrAWorkspace) {
  Answer signed_out = call("get_locks");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.body["error"], "Not authenticated");
  sign_in_ana();
  Answer no_workspace = call("release_lock", {{"path", "a"}});
  EXPECT_FALSE(no_workspace.ok);
  EXPECT_EQ(no_workspace.body["error"], "Repository not found: No repository open");
}

}  // namespace
}  // namespace quarvane::desktop
