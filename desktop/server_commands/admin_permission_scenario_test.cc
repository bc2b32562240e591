// Permission rules, repository administrators and build access against the
// test server's own state: a rule created, tested, changed one field at a
// time and deleted; grants made, listed and revoked.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Runs the permission, repository administrator and build access commands against a server that
// keeps state, so each step builds on the ones before it and the order of calls inside a test
// matters. Commands expected to succeed go through ok(), which hands back the answer's body, and
// those expected to fail go through refusal(), which hands back the error text. The ids the server
// gives out are taken from the answers and used in later calls, while user 2 is bob throughout.
class AdminPermissionScenarioTest : public ServerCommandsTest {
 public:
  // GoogleTest constructs the fixture before it calls SetUp, so the role is already set when the
  // base SetUp runs.
  AdminPermissionScenarioTest() { ana_role_ = "admin"; }

 protected:
  // The base SetUp comes first because repo_id_ is read right after it; std::stoll throws if that
  // text does not start with a number.
  void SetUp() override {
    ServerCommandsTest::SetUp();
    repo_ = std::stoll(repo_id_);
  }
  // Uses EXPECT rather than ASSERT because a function returning a value cannot use ASSERT; after a
  // failure the test goes on with whatever body came back.
  IpcJson ok(const std::string& command, IpcJson args) {
    FrameAnswer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.body;
  }
  // The server's refusal text, or "" when the call succeeded.
  std::string refusal(const std::string& command, IpcJson args) {
    // An empty result stands for success, so comparing it with a message also fails when the
    // server accepted what it should refuse. If the body has no error key, the whole answer text
    // is returned instead.
    FrameAnswer answer = call(command, args);
    return answer.ok ? std::string() : answer.body.value("error", answer.text);
  }
  // Asks for the effective permission of bob, user 2, on one path; the answer also names the rule
  // that decided and where it came from.
  IpcJson test(const std::string& path) {
    return ok("admin_test_permission", {{"repoId", repo_}, {"userId", 2}, {"path", path}});
  }

  // The repository id as a number, the form in which repoId is passed to the commands; 0 until
  // SetUp has run.
  std::int64_t repo_ = 0;
};

// Plays one rule's whole life in order. Bob is first put in a group, so that a group rule and a
// rule of his own compete for the same paths, and later steps shift the balance by changing
// priority, level or existence.
TEST_F(AdminPermissionScenarioTest, ARuleCreatedTestedChangedAndDeleted) {
  const std::int64_t artists = ok("admin_create_group", {{"name", "Artists"}})["id"];
  ok("admin_add_group_member", {{"groupId", artists}, {"userId", 2}});

  // This pattern has no leading slash while bob's rule below has one; the path checks show that
  // both spellings match paths written either way.
  IpcJson group_rule = ok("admin_create_permission", {{"repoId", repo_},
                                                      {"groupId", artists},
                                                      {"pathPattern", "Content/**"},
                                                      {"permissionLevel", "read"},
                                                      {"priority", 1}});
  EXPECT_EQ(group_rule["group_name"], "Artists");
  EXPECT_TRUE(group_rule["user_id"].is_null());
  // Here the user is given by name, and the answer must carry the id the server found for it.
  IpcJson user_rule = ok("admin_create_permission", {{"repoId", repo_},
                                                     {"username", "bob"},
                                                     {"pathPattern", "/Content/Maps/**"},
                                                     {"permissionLevel", "none"},
                                                     {"priority", 2}});
  EXPECT_EQ(user_rule["user_id"], 2);
  EXPECT_EQ(user_rule["username"], "bob");
  const std::int64_t group_id = group_rule["id"];
  const std::int64_t user_id = user_rule["id"];

  // The highest priority among bob's own rules and his group's decides.
  struct Expect {
    const char* path;
    const char* level;
    // No value means that no rule matched, and the answer's matched_rule_id must then be null.
    std::optional<std::int64_t> rule;
    // Either "user", "group" followed by the group's name, or "default" when no rule matched.
    const char* source;
  };
  // The trace adds the path to a failure message, since the checks are the same lines for each
  // entry.
  auto expect_all = [&](std::initializer_list<Expect> expected) {
    for (const Expect& e : expected) {
      SCOPED_TRACE(e.path);
      IpcJson got = test(e.path);
      EXPECT_EQ(got["username"], "bob");
      EXPECT_EQ(got["path"], e.path);
      EXPECT_EQ(got["effective_permission"], e.level);
      // A default-constructed IpcJson is null, which is what an unmatched path answers.
      EXPECT_EQ(got["matched_rule_id"], e.rule ? IpcJson(*e.rule) : IpcJson());
      EXPECT_EQ(got["source"], e.source);
    }
  };
  expect_all({{"/Content/Maps/Level01.umap", "none", user_id, "user"},
              {"Content/Maps", "none", user_id, "user"},
              {"Content/Chars/Hero.uasset", "read", group_id, "group Artists"},
              {"Source/Game.cpp", "write", std::nullopt, "default"},
              {"ContentX/a", "write", std::nullopt, "default"}});
  EXPECT_TRUE(test("Source/Game.cpp")["matched_pattern"].is_null());

  // One field at a time: the others stay.
  IpcJson changed =
      ok("admin_update_permission", {{"repoId", repo_}, {"permId", group_id}, {"priority", 5}});
  EXPECT_EQ(changed["path_pattern"], "Content/**");
  EXPECT_EQ(changed["permission_level"], "read");
  EXPECT_EQ(changed["priority"], 5);
  // The group rule now has priority 5 against bob's 2, so the same file turns from none to read.
  expect_all({{"Content/Maps/Level01.umap", "read", group_id, "group Artists"}});
  changed = ok("admin_update_permission", {{"repoId", repo_},
                                           {"permId", group_id},
                                           {"permissionLevel", "write"},
                                           {"pathPattern", nullptr}});
  EXPECT_EQ(changed["path_pattern"], "Content/**");
  EXPECT_EQ(changed["priority"], 5);
  // At equal priority bob's own rule wins over his group's.
  ok("admin_update_permission", {{"repoId", repo_}, {"permId", user_id}, {"priority", 5}});
  // Both rules now have priority 5. Content/Maps/a matches both and bob's own rule decides;
  // Content/Chars/a matches the group's alone, which grants write since the last change.
  expect_all({{"Content/Maps/a", "none", user_id, "user"},
              {"Content/Chars/a", "write", group_id, "group Artists"}});
  IpcJson listed = ok("admin_list_permissions", {{"repoId", repo_}});
  ASSERT_EQ(listed.size(), 2u);

  EXPECT_EQ(ok("admin_delete_permission", {{"repoId", repo_}, {"permId", user_id}}), IpcJson());
  listed = ok("admin_list_permissions", {{"repoId", repo_}});
  // ASSERT stops the test here, because the next line reads the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], group_id);
  // With bob's rule gone, the group's write applies to the path that was none a moment ago.
  expect_all({{"Content/Maps/a", "write", group_id, "group Artists"}});
  EXPECT_EQ(refusal("admin_delete_permission", {{"repoId", repo_}, {"permId", user_id}}),
            "Server error: Permission rule not found");

  // What the server refuses.
  const IpcJson rule = {
      {"repoId", repo_}, {"pathPattern", "a/**"}, {"permissionLevel", "read"}, {"priority", 1}};
  // Copies the base rule and lets the extra keys replace those of the same name, so a level of
  // "all" overrides "read" and the rule itself stays unchanged for the next case.
  auto with = [&](IpcJson extra) {
    IpcJson args = rule;
    args.update(extra);
    return args;
  };
  // The base rule names no subject and the next case names two; both get the same refusal, as
  // exactly one is required.
  EXPECT_EQ(refusal("admin_create_permission", rule),
            "Server error: Give either a user or a group");
  EXPECT_EQ(refusal("admin_create_permission", with({{"userId", 2}, {"groupId", artists}})),
            "Server error: Give either a user or a group");
  EXPECT_EQ(refusal("admin_create_permission", with({{"username", "zed"}})),
            "Server error: User not found");
  // The command takes the level as plain text, so the refusal of an unknown one comes from the
  // server.
  EXPECT_EQ(refusal("admin_create_permission", with({{"userId", 2}, {"permissionLevel", "all"}})),
            "Server error: permission_level must be write, read or none");
  EXPECT_EQ(refusal("admin_create_permission", with({{"repoId", 999}, {"userId", 2}})),
            "Server error: Repository not found");
  EXPECT_EQ(refusal("admin_test_permission", {{"repoId", repo_}, {"userId", 99}, {"path", "a"}}),
            "Server error: User not found");
}

// Both kinds of grant go through the same cycle: granted, refused a second time, listed, revoked,
// and refused when revoked again.
TEST_F(AdminPermissionScenarioTest, AdministratorsAndBuildAccessGrantedAndRevoked) {
  IpcJson admin = ok("admin_grant_repo_admin", {{"repoId", repo_}, {"userId", 2}});
  EXPECT_EQ(admin["username"], "bob");
  EXPECT_EQ(admin["repository_id"], repo_);
  EXPECT_EQ(admin["repository_name"], "game");
  EXPECT_EQ(admin["granted_by_username"], "ana");
  EXPECT_EQ(refusal("admin_grant_repo_admin", {{"repoId", repo_}, {"userId", 2}}),
            "Server error: User is already an admin of this repository");
  // The listed record must equal the one the grant answered, field by field.
  EXPECT_EQ(ok("admin_list_repo_admins", {{"repoId", repo_}}), IpcJson::array({admin}));
  EXPECT_EQ(ok("admin_revoke_repo_admin", {{"repoId", repo_}, {"userId", 2}}), IpcJson());
  EXPECT_EQ(ok("admin_list_repo_admins", {{"repoId", repo_}}), IpcJson::array());
  EXPECT_EQ(refusal("admin_revoke_repo_admin", {{"repoId", repo_}, {"userId", 2}}),
            "Server error: Repository admin not found");

  const std::int64_t leads = ok("admin_create_group", {{"name", "Leads"}})["id"];
  IpcJson to_group = ok("admin_grant_build_access", {{"repoId", repo_}, {"groupId", leads}});
  EXPECT_EQ(to_group["group_name"], "Leads");
  EXPECT_TRUE(to_group["username"].is_null());
  IpcJson to_bob = ok("admin_grant_build_access", {{"repoId", repo_}, {"username", "bob"}});
  EXPECT_EQ(to_bob["user_id"], 2);
  EXPECT_EQ(to_bob["granted_by_username"], "ana");
  // Bob was granted access by name; asking again by id must find the same grant, so both forms
  // lead to one user.
  EXPECT_EQ(refusal("admin_grant_build_access", {{"repoId", repo_}, {"userId", 2}}),
            "Server error: Build access already granted");
  EXPECT_EQ(refusal("admin_grant_build_access", {{"repoId", repo_}}),
            "Server error: Give either a user or a group");
  // Comparing arrays also checks the order: the group's grant, made first, is listed first.
  EXPECT_EQ(ok("admin_list_build_access", {{"repoId", repo_}}), IpcJson::array({to_group, to_bob}));

  // A build access grant is revoked by its own id, not by that of the group or user it was given
  // to.
  EXPECT_EQ(ok("admin_revoke_build_access", {{"repoId", repo_}, {"accessId", to_group["id"]}}),
            IpcJson());
  EXPECT_EQ(ok("admin_list_build_access", {{"repoId", repo_}}), IpcJson::array({to_bob}));
  EXPECT_EQ(refusal("admin_revoke_build_access", {{"repoId", repo_}, {"accessId", to_group["id"]}}),
            "Server error: Build access grant not found");
}

}  // namespace
}  // namespace quarvane::desktop
