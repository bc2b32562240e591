/*
 * These tests follow file locks through checkout, release, heartbeat, expiry and user
 * deactivation, as seen by different users. Locks are taken by the files endpoint and inspected
 * through the locks endpoint, and each step relies on the locks left by the one before it.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

TEST_F(TestServerTest, LocksBlockOtherUsersUnlessForced) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  // Neither path has been checked in: a lock needs no existing file.
  auto mine = json::parse(post(alice, "/api/files/1/checkout", {{"paths", {"a", "b"}}})->body);
  EXPECT_EQ(mine["data"]["locks_acquired"], 2);
  EXPECT_EQ(mine["data"]["locks_failed"], 0);
  // A checkout can succeed in part: Bob gets c although a is refused.
  auto theirs = json::parse(
      post(bob, "/api/files/1/checkout", {{"force", false}, {"paths", {"a", "c"}}})->body);
  EXPECT_EQ(theirs["data"]["locks_acquired"], 1);
  EXPECT_EQ(theirs["data"]["locks_failed"], 1);

  auto locks = json::parse(get(bob, "/api/locks/1/status")->body)["data"];
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_TRUE(locks[0]["id"].is_string());
  EXPECT_EQ(locks[0]["file_path"], "a");
  EXPECT_EQ(locks[0]["username"], "alice");
  EXPECT_EQ(locks[0]["user_id"], 1);
  EXPECT_TRUE(locks[0]["expires_at"].is_string());

  // Bob cannot commit over Alice's lock, nor release it; with force he takes it.
  auto blocked =
      post(bob, "/api/files/1/commit",
           {{"commit_hash", nullptr},
            {"files", {{{"action", "upload"}, {"chunks", json::array()}, {"path", "a"}}}},
            {"message", "m"}});
  EXPECT_EQ(blocked->status, 409);
  post(bob, "/api/locks/1/release", {{"paths", {"a"}}});
  // The release reply is not examined; what counts is that Alice still holds a afterwards.
  EXPECT_EQ(json::parse(get(bob, "/api/locks/1/status")->body)["data"][0]["username"], "alice");
  auto forced =
      json::parse(post(bob, "/api/files/1/checkout", {{"force", true}, {"paths", {"a"}}})->body);
  EXPECT_EQ(forced["data"]["locks_acquired"], 1);

  // Heartbeat (a bare array of paths) extends only the caller's own locks.
  auto beat =
      client()->Post("/api/locks/1/heartbeat", bearer(alice), R"(["a","b"])", "application/json");
  // Alice sends two paths but Bob has just taken a, so only b is extended and the count is 1.
  EXPECT_EQ(json::parse(beat->body)["data"], 1);
  auto status = json::parse(post(alice, "/api/files/1/status", {{"paths", {"a", "zzz"}}})->body);
  EXPECT_EQ(status["data"][0]["locked_by"], "bob");
  EXPECT_EQ(status["data"][1]["state"], "untracked");
  EXPECT_TRUE(status["data"][1]["locked_by"].is_null());

  // Locks run out without a heartbeat.
  control("/__test/clock", {{"advance_seconds", 3601}});
  EXPECT_TRUE(json::parse(get(alice, "/api/locks/1/status")->body)["data"].empty());
}

TEST_F(TestServerTest, DeactivatingAUserReleasesTheirLocks) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  std::string root = login("root", "root-pw");
  post(alice, "/api/files/1/checkout", {{"paths", {"a", "b"}}});
  post(bob, "/api/files/1/checkout", {{"paths", {"c"}}});
  // User 1 is Alice, the same id the lock status reports for her in the test above.
  auto gone = client()->Delete("/api/admin/users/1", bearer(root));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200) << gone->body;
  auto locks = json::parse(get(bob, "/api/locks/1/status")->body)["data"];
  // Only c remains, so deactivation removed both of Alice's locks and left Bob's alone.
  ASSERT_EQ(locks.size(), 1u) << locks.dump();
  EXPECT_EQ(locks[0]["username"], "bob");
  // Bob can now take what Alice held without forcing it.
  auto taken = json::parse(post(bob, "/api/files/1/checkout", {{"paths", {"a"}}})->body);
  EXPECT_EQ(taken["data"]["locks_acquired"], 1);
}

}  // namespace
}  // namespace quarvane::test_server
