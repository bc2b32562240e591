// checkout_files: only the files the user now holds become writable and
// recorded, and nothing changes when it cannot be known which those are.
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Starts each test with two committed files brought in read-only at their server revisions, and a
// workspace of ana's that has no checkouts.
class FileCheckoutTest : public CheckoutCommandsTest {
 protected:
  void SetUp() override {
    CheckoutCommandsTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before building on it.
    if (HasFatalFailure())
      return;
    commit({{"Content/A.uasset", "a"}, {"Content/B.uasset", "b"}});
    sign_in_ana();
    // Follows the sign-in because it copies the active account, and precedes synced(), which
    // writes below the open workspace's root.
    open_workspace("w", {});
    for (const char* path : {"Content/A.uasset", "Content/B.uasset"})
      synced(path, path == std::string("Content/A.uasset") ? "a" : "b", revision_of(path));
  }
  // Reads the store from disk, so it sees what the command saved; the default changelist is the
  // first entry.
  std::vector<std::string> default_files() {
    return load_changelist_store(open_->local_path, open_->workspace_id).changelists[0].files;
  }
};

TEST_F(FileCheckoutTest, OnlyTheUsersLocksBecomeCheckouts) {
  // Bob's lock comes first, so ana's request for both files gets A and is refused B, yet the
  // command answers ok.
  ASSERT_TRUE(bob_->checkout(repo_id_, {"Content/B.uasset"}));
  Answer answer = call("checkout_files", {{"paths", {"Content/A.uasset", "Content/B.uasset"}}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, nullptr);
  EXPECT_TRUE(writable("Content/A.uasset"));
  EXPECT_FALSE(writable("Content/B.uasset"));
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/A.uasset"}));
  EXPECT_EQ(default_files(), (std::vector<std::string>{"Content/A.uasset"}));
  EXPECT_EQ(lock_holder("Content/A.uasset"), "ana");
  EXPECT_EQ(lock_holder("Content/B.uasset"), "bob");
  // Checked out again: still once in the default changelist.
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/A.uasset"}}}).ok);
  EXPECT_EQ(default_files(), (std::vector<std::string>{"Content/A.uasset"}));
}

TEST_F(FileCheckoutTest, NothingBecomesWritableWhenTheLockOwnersAreUnknown) {
  ASSERT_TRUE(bob_->checkout(repo_id_, {"Content/B.uasset"}));
  // The fault matches only the status route, so the command gets past the lock request and fails
  // when it asks who holds what.
  faults(R"({"rules":[{"route":"POST /api/files/*/status","fault":"status","status":500}]})");
  Answer answer = call("checkout_files", {{"paths", {"Content/A.uasset", "Content/B.uasset"}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(writable("Content/A.uasset"));
  EXPECT_FALSE(writable("Content/B.uasset"));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(default_files().empty());
}

TEST_F(FileCheckoutTest, UnsafePathsAreRefusedBeforeAnyLockIsTaken) {
  // A path climbing out, an absolute one and an empty one, each sent beside a valid path to show
  // that the whole call is refused.
  for (const std::string bad : {"../outside", "/etc/passwd", ""}) {
    (void)requests();
    Answer answer = call("checkout_files", {{"paths", {"Content/A.uasset", bad}}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with("Invalid path: ")) << bad;
    // Checked before lock_holder(), which itself asks the server and would add a request.
    EXPECT_TRUE(requests().empty()) << bad;
    EXPECT_EQ(lock_holder("Content/A.uasset"), "") << bad;
    EXPECT_TRUE(records().empty()) << bad;
  }
}

}  // namespace
}  // namespace quarvane::desktop
