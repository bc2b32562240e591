// Locks and the audit log against the test server's own state: another
// user's lock listed and released by force, then the administrative changes
// of the session read back from the audit log, paged and filtered.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Runs its test as an administrator. The role is set in the constructor because gtest runs that
// before SetUp, so the value is in place when the base fixture's SetUp does its work.
class AdminAuditScenarioTest : public ServerCommandsTest {
 public:
  AdminAuditScenarioTest() { ana_role_ = "admin"; }

 protected:
  void SetUp() override {
    ServerCommandsTest::SetUp();
    // Read only after the base SetUp has run. Request paths use the text form repo_id_, while the
    // commands need the number: a repoId passed as text fails their argument check.
    repo_ = std::stoll(repo_id_);
  }
  // Runs a command that should succeed and returns its parsed answer. gtest's fatal ASSERT cannot
  // be used in a function that returns a value, so a failure is recorded and the test goes on with
  // whatever body came back.
  IpcJson ok(const std::string& command, IpcJson args = IpcJson::object()) {
    FrameAnswer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.body;
  }
  // bob takes the lock of `path` through the API, as a client does.
  void bob_checks_out(const std::string& path) {
    client_->set_token(sign_in("bob"));
    json::JsonValue body = *json::parse_json(IpcJson{{"paths", {path}}}.dump());
    auto taken =
        client_->request<json::JsonValue>("POST", "/api/files/" + repo_id_ + "/checkout", body);
    // The client is shared by the whole fixture, so the session token goes back before the check:
    // a failed check-out cannot leave it signed in as bob.
    client_->set_token(token_);
    ASSERT_TRUE(taken) << taken.error().display_text();
  }
  // (action, entity_type) of each entry of a page, newest first.
  using Steps = std::vector<std::pair<std::string, std::string>>;
  // Keeps the order of the page and drops ids and times, so that a whole page can be compared with
  // a literal list.
  Steps steps(const IpcJson& page) {
    Steps out;
    for (const IpcJson& e : page["items"])
      out.emplace_back(e["action"], e["entity_type"]);
    return out;
  }

  std::int64_t repo_ = 0;
};

TEST_F(AdminAuditScenarioTest, ALockReleasedByForceAndTheChangesReadBackFromTheLog) {
  // Changes of every family, then bob's lock released by force.
  const std::int64_t carl = ok("admin_create_user", {{"username", "carl"},
                                                     {"email", "carl@studio.test"},
                                                     {"password", "first-pw"},
                                                     {"role", "user"}})["id"];
  ok("admin_reset_password", {{"userId", carl}, {"newPassword", "s3cret-pw"}});
  const std::int64_t group = ok("admin_create_group", {{"name", "Art"}})["id"];
  ok("admin_add_group_member", {{"groupId", group}, {"userId", carl}});
  const std::int64_t rule = ok("admin_create_permission", {{"repoId", repo_},
                                                           {"userId", carl},
                                                           {"pathPattern", "Content/**"},
                                                           {"permissionLevel", "read"},
                                                           {"priority", 1}})["id"];
  ok("admin_update_permission", {{"repoId", repo_}, {"permId", rule}, {"priority", 3}});
  ok("admin_delete_permission", {{"repoId", repo_}, {"permId", rule}});

  bob_checks_out("Content/Maps/Level01.umap");
  IpcJson locks = ok("admin_list_locks");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0]["username"], "bob");
  EXPECT_EQ(locks[0]["user_id"], 2);
  EXPECT_EQ(locks[0]["file_path"], "Content/Maps/Level01.umap");
  EXPECT_EQ(locks[0]["repository_id"], repo_);
  EXPECT_EQ(locks[0]["repository_name"], "game");
  // Both filters together still find the same lock; each of the next two calls uses one filter
  // that misses it, which shows that each narrows the list by itself.
  EXPECT_EQ(ok("admin_list_locks", {{"userId", 2}, {"repoId", repo_}}), locks);
  EXPECT_EQ(ok("admin_list_locks", {{"userId", 1}}), IpcJson::array());
  EXPECT_EQ(ok("admin_list_locks", {{"repoId", repo_ + 1}}), IpcJson::array());
  const std::string lock_id = locks[0]["id"];
  EXPECT_EQ(ok("admin_force_release_lock", {{"lockId", lock_id}}), IpcJson());
  EXPECT_EQ(ok("admin_list_locks"), IpcJson::array());
  // The first release removed the lock, so a second one with the same id is an error. It also
  // leaves no entry: the log below holds one force_release.
  EXPECT_EQ(call("admin_force_release_lock", {{"lockId", lock_id}}).body["error"],
            "Server error: Lock not found");

  // Later changes, dated ten minutes on by the server's clock.
  control("POST", "/__test/clock", {{"advance_seconds", 600}});
  // These three changes become the newest entries, at indexes 0 to 2 of the log, and carry the
  // later time that the from and to filters split on.
  ok("admin_update_user", {{"userId", carl}, {"role", "lead"}});
  ok("admin_remove_group_member", {{"groupId", group}, {"userId", carl}});
  ok("admin_delete_group", {{"groupId", group}});

  // The eleven changes made above in reverse order. A change added to or moved within the steps
  // must be mirrored here, and the index arithmetic below adjusted.
  const Steps all = {
      {"delete", "group"},        {"remove_member", "group"}, {"update", "user"},
      {"force_release", "lock"},  {"delete", "permission"},   {"update", "permission"},
      {"create", "permission"},   {"add_member", "group"},    {"create", "group"},
      {"reset_password", "user"}, {"create", "user"}};
  IpcJson log = ok("admin_list_audit_log", {{"perPage", 100}});
  EXPECT_EQ(steps(log), all);
  EXPECT_EQ(log["total"], all.size());
  for (const IpcJson& e : log["items"]) {
    EXPECT_EQ(e["username"], "ana");
    EXPECT_EQ(e["user_id"], 1);
  }
  // No password, old or new, is kept.
  EXPECT_EQ(log.dump().find("first-pw"), std::string::npos);
  EXPECT_EQ(log.dump().find("s3cret-pw"), std::string::npos);

  // Pages of four: the last holds the rest.
  IpcJson page = ok("admin_list_audit_log", {{"page", 3}, {"perPage", 4}});
  // Page 3 of four entries each starts at (3 - 1) * 4 = 8, so it holds the three oldest, 8 to 10,
  // while total still counts all eleven.
  EXPECT_EQ(steps(page), Steps(all.begin() + 8, all.end()));
  EXPECT_EQ(page["total"], all.size());
  EXPECT_EQ(page["page"], 3);
  EXPECT_EQ(page["per_page"], 4);
  // A page past the end is an empty list, not an error.
  EXPECT_EQ(ok("admin_list_audit_log", {{"page", 4}, {"perPage", 4}})["items"], IpcJson::array());

  IpcJson released = ok("admin_list_audit_log", {{"action", "force_release"}});
  ASSERT_EQ(released["items"].size(), 1u);
  const IpcJson& entry = released["items"][0];
  EXPECT_EQ(entry["details"]["lock_id"], lock_id);
  EXPECT_EQ(entry["details"]["held_by"], "bob");
  EXPECT_EQ(entry["details"]["file_path"], "Content/Maps/Level01.umap");
  EXPECT_EQ(steps(ok("admin_list_audit_log", {{"entityType", "permission"}})),
            (Steps{{"delete", "permission"}, {"update", "permission"}, {"create", "permission"}}));
  IpcJson updated =
      ok("admin_list_audit_log", {{"entityType", "permission"}, {"action", "update"}});
  // Two updates are in the log, and the newer one is the change to carl's account. Finding the
  // rule first shows that both filters were applied together.
  EXPECT_EQ(updated["items"][0]["entity_id"], rule);
  EXPECT_EQ(updated["items"][0]["details"], (IpcJson{{"priority", 3}}));
  EXPECT_EQ(ok("admin_list_audit_log", {{"userId", 2}})["total"], 0);
  // An empty filter text is still sent and matches nothing; were it dropped, the total would be
  // eleven.
  EXPECT_EQ(ok("admin_list_audit_log", {{"entityType", ""}})["total"], 0);
  // Sent unencoded, this would read as two filters and find the one deleted group. Encoded, it is
  // a single action that no entry has.
  EXPECT_EQ(ok("admin_list_audit_log", {{"action", "delete&entity_type=group"}})["total"], 0);

  // By time: the changes before the clock moved, and those after.
  const std::string last_before = log["items"][3]["created_at"];
  const std::string first_after = log["items"][2]["created_at"];
  // Both bounds are inclusive: from takes in entry 2, whose own time it is, and to below takes in
  // entry 3.
  EXPECT_EQ(steps(ok("admin_list_audit_log", {{"from", first_after}, {"perPage", 100}})),
            Steps(all.begin(), all.begin() + 3));
  EXPECT_EQ(steps(ok("admin_list_audit_log", {{"to", last_before}, {"perPage", 100}})),
            Steps(all.begin() + 3, all.end()));
  EXPECT_EQ(ok("admin_list_audit_log", {{"to", "1999-12-31"}})["total"], 0);
  // A "+" reaches the server as itself, and is refused as a date.
  EXPECT_EQ(call("admin_list_audit_log", {{"from", "2024-05-01T10:00:00+02:00"}}).body["error"],
            "Server error: Invalid date: 2024-05-01T10:00:00+02:00");
}

}  // namespace
}  // namespace quarvane::desktop
