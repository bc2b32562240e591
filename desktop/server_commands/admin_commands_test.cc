// The administration commands through the program's command table: the
// administration gate of every row, what each row sends (method, exact
// target, body and its type) and what it answers when the reply carries no
// data.
#include "desktop/server_commands/admin_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// The whole answer of a record command whose reply succeeds without data: the error code, then
// kAdminNoData behind the prefix of server errors. It is compared as text, so the order of the
// keys counts too.
const std::string kNoDataInResponse =
    R"({"code":"SERVER_ERROR","error":"Server error: No data in response"})";

// Collects the rows the gate test runs under each role. A family has to be named in this list for
// its rows to be tried there, apart from being registered in admin_commands.cc.
std::vector<ServerCommand> all_admin_rows() {
  std::vector<ServerCommand> rows;
  for (auto family : {
           admin_user_command_rows,
           admin_group_command_rows,
           admin_permission_command_rows,
           admin_access_command_rows,
           admin_lock_command_rows,
           admin_audit_command_rows,
           admin_notification_command_rows,
           admin_webhook_command_rows,
           admin_rule_command_rows,
           admin_repository_command_rows,
           admin_report_command_rows,
       }) {
    // Each family returns its rows by value, and the loop keeps that temporary vector alive until
    // it ends, so the rows can be moved out of it instead of copied.
    for (ServerCommand& row : family())
      rows.push_back(std::move(row));
  }
  return rows;
}

// Arguments that decode for every declaration of the row.
IpcJson valid_args(const ServerCommand& row) {
  // Optional arguments are filled in as well as required ones, so a call cannot stop at the
  // argument check and what the gate does is what shows. The row of admin_grant_build_access, for
  // example, gets repoId 1, userId 1, groupId 1 and username "x".
  IpcJson args = IpcJson::object();
  for (const ArgDecl& arg : row.args) {
    const std::string key(arg.key);
    // There is no default branch: a kind added to ArgKind needs a case here, or its key stays out
    // of the arguments and a row that requires it is refused before the gate's effect can be seen.
    switch (arg.kind) {
      case ArgKind::kI64:
      case ArgKind::kOptI64:
      case ArgKind::kI32:
      case ArgKind::kOptI32:
        // One value for all four number kinds, as 1 fits 32 and 64 bits alike.
        args[key] = 1;
        break;
      case ArgKind::kText:
      case ArgKind::kOptText:
        // Not empty, since a text may become a path segment: the lock id gives
        // /api/admin/locks/x/force-release.
        args[key] = "x";
        break;
      case ArgKind::kFlag:
      case ArgKind::kOptFlag:
        args[key] = true;
        break;
      case ArgKind::kI64List:
      case ArgKind::kOptI64List:
      case ArgKind::kTextList:
      case ArgKind::kOptTextList:
        // An empty list has no element of a wrong type, so the same value decodes as a list of
        // numbers and as a list of texts.
        args[key] = IpcJson::array();
        break;
      case ArgKind::kJson:
      case ArgKind::kOptJson:
        args[key] = IpcJson::object();
        break;
    }
  }
  return args;
}

// The plain call() of these tests runs as an administrator, so the gate does not get in the way of
// what they check. Only the gate test builds dispatchers for other roles.
class AdminCommandsTest : public ServerCommandsTest {
 public:
  AdminCommandsTest() { ana_role_ = "admin"; }
};

TEST_F(AdminCommandsTest, TheGateRefusesEveryRoleButTheTwoAdministrationOnesBeforeSending) {
  // The rows open to any signed-in member. The set is checked in two ways below: against the gate
  // each row declares, and against what happens when a role without administration rights calls
  // it.
  const std::set<std::string> session_commands = {"list_users_simple", "admin_get_templates"};
  struct Role {
    const char* name;
    bool admin;
  };
  // The role is matched exactly: another case, as in "Admin", or a trailing blank, as in "admin ",
  // gives no rights. Of the real roles, project_admin passes just as admin does, since this gate
  // does not look at which repository is named.
  const Role roles[] = {{"viewer", false}, {"Admin", false}, {"admin ", false},
                        {"user", false},   {"", false},      {"project_admin", true},
                        {"admin", true}};
  for (const Role& role : roles) {
    // One dispatcher per role serves all the rows, so the role is the only thing that changes
    // between two runs of the same command.
    std::unique_ptr<Dispatcher> as = dispatcher_as(role.name);
    for (const ServerCommand& row : all_admin_rows()) {
      const std::string name(row.name);
      // The role is put in quotes so that the trailing blank of "admin " can be seen in a failure
      // message.
      SCOPED_TRACE(name + " as \"" + role.name + "\"");
      // Compares the declared gate with the set in both directions: a row that loses its
      // administration gate fails here, and so does a member command that gains one.
      EXPECT_EQ(row.gate == Gate::kClient, session_commands.contains(name));
      // A reply is ready even for calls that should be refused. If the gate let one through, it
      // would be answered normally and show up in the request count.
      reply("**", 200, R"({"success":true})");
      FrameAnswer answer = call_on(*as, name, valid_args(row));
      const bool sent = role.admin || session_commands.contains(name);
      // Only refusals have their answer checked. A call that passes the gate may still fail here,
      // because the reply has no data and a record command answers that with an error.
      if (!sent) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text,
                  R"({"code":"SERVER_ERROR","error":"Server error: Admin role required"})");
      }
      // Counts the requests of this row alone, so the record has to start afresh for each one.
      // Zero for a refused role proves that the shell itself stopped the call, not the server.
      EXPECT_EQ(requests().size(), sent ? 1u : 0u);
    }
  }
}

TEST_F(AdminCommandsTest, WhatEachCommandSendsAndAnswersWithoutData) {
  // One call and everything it should put on the wire. All the comparisons are of exact text, so
  // encoding, key order and the difference between a null and an absent key are all part of what
  // is checked.
  struct Case {
    const char* command;
    // Keyed by the names the web interface uses, such as userId; the target and the body show the
    // server's names, such as user_id.
    IpcJson args;
    const char* method;
    // Path and query as sent. The query follows the order declared in the row, not that of the
    // arguments: userId 9 given before repoId 2 still yields ?repo_id=2&user_id=9.
    std::string target;
    std::string body;     // exact text; empty: no body and no Content-Type
    std::string no_data;  // the answer to {"success":true}
  };
  // A missing or null optional argument has three outcomes. In a query it is left out: role null
  // with isActive true gives ?is_active=true. In an update body it is left out too, so
  // admin_update_user with the id alone sends {}. In a full body it is written as null:
  // admin_create_group without a description sends "description":null. An empty text counts as
  // given in each of them, as in &search= or "description":"".
  const Case cases[] = {
      // users; filter texts are encoded, a blank as %20
      {"admin_list_users", IpcJson::object(), "GET", "/api/admin/users", "", "[]"},
      {"admin_list_users",
       {{"role", "admin"}, {"isActive", false}, {"search", "jo doe&x"}},
       "GET",
       "/api/admin/users?role=admin&is_active=false&search=jo%20doe%26x",
       "",
       "[]"},
      {"admin_list_users", {{"search", "é"}}, "GET", "/api/admin/users?search=%C3%A9", "", "[]"},
      {"admin_list_users",
       {{"role", "a&b=c+d"}, {"search", ""}},
       "GET",
       "/api/admin/users?role=a%26b%3Dc%2Bd&search=",
       "",
       "[]"},
      {"admin_list_users",
       {{"role", nullptr}, {"isActive", true}},
       "GET",
       "/api/admin/users?is_active=true",
       "",
       "[]"},
      {"admin_create_user",
       {{"username", "jo \"é\""}, {"email", "bad"}, {"password", ""}, {"role", "Lead"}},
       "POST",
       "/api/admin/users",
       R"({"email":"bad","password":"","role":"Lead","username":"jo \"é\""})",
       kNoDataInResponse},
      // an update sends only what it was given
      {"admin_update_user", {{"userId", 4}}, "PUT", "/api/admin/users/4", "{}", kNoDataInResponse},
      {"admin_update_user",
       {{"userId", 4}, {"isActive", false}},
       "PUT",
       "/api/admin/users/4",
       R"({"is_active":false})",
       kNoDataInResponse},
      {"admin_update_user",
       {{"userId", 4}, {"email", "e@x"}, {"role", nullptr}, {"isActive", true}},
       "PUT",
       "/api/admin/users/4",
       R"({"email":"e@x","is_active":true})",
       kNoDataInResponse},
      {"admin_reset_password",
       {{"userId", 4}, {"newPassword", "n p"}},
       "POST",
       "/api/admin/users/4/reset-password",
       R"({"new_password":"n p"})",
       "null"},
      {"admin_delete_user", {{"userId", -1}}, "DELETE", "/api/admin/users/-1", "", "null"},
      {"list_users_simple", {{"repoId", 7}}, "GET", "/api/tasks/7/assignable-users", "", "[]"},
      {"admin_resolve_user",
       {{"repoId", 7}, {"username", "a b/é?"}},
       "POST",
       "/api/admin/permissions/7/resolve-user",
       R"({"username":"a b/é?"})",
       kNoDataInResponse},
      // groups
      {"admin_list_groups", IpcJson::object(), "GET", "/api/admin/groups", "", "[]"},
      {"admin_create_group",
       {{"name", ""}},
       "POST",
       "/api/admin/groups",
       R"({"description":null,"name":""})",
       kNoDataInResponse},
      {"admin_create_group",
       {{"name", "Art"}, {"description", "d"}},
       "POST",
       "/api/admin/groups",
       R"({"description":"d","name":"Art"})",
       kNoDataInResponse},
      {"admin_get_group", {{"groupId", 3}}, "GET", "/api/admin/groups/3", "", kNoDataInResponse},
      {"admin_update_group",
       {{"groupId", 3}},
       "PUT",
       "/api/admin/groups/3",
       "{}",
       kNoDataInResponse},
      {"admin_update_group",
       {{"groupId", 3}, {"description", nullptr}, {"name", "N"}},
       "PUT",
       "/api/admin/groups/3",
       R"({"name":"N"})",
       kNoDataInResponse},
      {"admin_update_group",
       {{"groupId", 3}, {"description", ""}},
       "PUT",
       "/api/admin/groups/3",
       R"({"description":""})",
       kNoDataInResponse},
      {"admin_delete_group", {{"groupId", 3}}, "DELETE", "/api/admin/groups/3", "", "null"},
      {"admin_list_group_members",
       {{"groupId", 3}},
       "GET",
       "/api/admin/groups/3/members",
       "",
       "[]"},
      {"admin_add_group_member",
       {{"groupId", 3}, {"userId", 7}},
       "POST",
       "/api/admin/groups/3/members",
       R"({"user_id":7})",
       "null"},
      {"admin_remove_group_member",
       {{"groupId", 3}, {"userId", 7}},
       "DELETE",
       "/api/admin/groups/3/members/7",
       "",
       "null"},
      // permission rules; the subject goes out unchecked, every key present
      {"admin_list_permissions", {{"repoId", 4}}, "GET", "/api/admin/permissions/4", "", "[]"},
      {"admin_create_permission",
       {{"repoId", 4},
        {"username", "bob"},
        {"pathPattern", "Content/**"},
        {"permissionLevel", "read"},
        {"priority", 1}},
       "POST",
       "/api/admin/permissions/4",
       R"({"group_id":null,"path_pattern":"Content/**","permission_level":"read","priority":1,"user_id":null,"username":"bob"})",
       kNoDataInResponse},
      {"admin_create_permission",
       {{"repoId", 4},
        {"groupId", 9},
        {"pathPattern", ""},
        {"permissionLevel", "any"},
        {"priority", -5}},
       "POST",
       "/api/admin/permissions/4",
       R"({"group_id":9,"path_pattern":"","permission_level":"any","priority":-5,"user_id":null,"username":null})",
       kNoDataInResponse},
      // a change sends only what it was given
      {"admin_update_permission",
       {{"repoId", 3}, {"permId", 17}, {"priority", 10}},
       "PUT",
       "/api/admin/permissions/3/17",
       R"({"priority":10})",
       kNoDataInResponse},
      {"admin_update_permission",
       {{"repoId", 3},
        {"permId", 17},
        {"pathPattern", "/**"},
        {"permissionLevel", nullptr},
        {"priority", -5}},
       "PUT",
       "/api/admin/permissions/3/17",
       R"({"path_pattern":"/**","priority":-5})",
       kNoDataInResponse},
      {"admin_delete_permission",
       {{"repoId", 4}, {"permId", 17}},
       "DELETE",
       "/api/admin/permissions/4/17",
       "",
       "null"},
      {"admin_test_permission",
       {{"repoId", 4}, {"userId", 2}, {"path", "/Content/Maps/Level01.umap"}},
       "POST",
       "/api/admin/permissions/4/test",
       R"({"path":"/Content/Maps/Level01.umap","user_id":2})",
       kNoDataInResponse},
      // repository administrators and build access
      {"admin_list_repo_admins",
       {{"repoId", 3}},
       "GET",
       "/api/admin/repositories/3/admins",
       "",
       "[]"},
      {"admin_grant_repo_admin",
       {{"repoId", 3}, {"userId", 42}},
       "POST",
       "/api/admin/repositories/3/admins",
       R"({"user_id":42})",
       kNoDataInResponse},
      {"admin_revoke_repo_admin",
       {{"repoId", 3}, {"userId", 42}},
       "DELETE",
       "/api/admin/repositories/3/admins/42",
       "",
       "null"},
      {"admin_list_build_access",
       {{"repoId", 3}},
       "GET",
       "/api/admin/repositories/3/build-access",
       "",
       "[]"},
      {"admin_grant_build_access",
       {{"repoId", 3}, {"groupId", 9}},
       "POST",
       "/api/admin/repositories/3/build-access",
       R"({"group_id":9,"user_id":null,"username":null})",
       kNoDataInResponse},
      {"admin_grant_build_access",
       {{"repoId", 3}},
       "POST",
       "/api/admin/repositories/3/build-access",
       R"({"group_id":null,"user_id":null,"username":null})",
       kNoDataInResponse},
      {"admin_revoke_build_access",
       {{"repoId", 3}, {"accessId", 8}},
       "DELETE",
       "/api/admin/repositories/3/build-access/8",
       "",
       "null"},
      // locks; the id is one encoded path segment
      {"admin_list_locks", IpcJson::object(), "GET", "/api/admin/locks", "", "[]"},
      {"admin_list_locks",
       {{"repoId", nullptr}, {"userId", 9}},
       "GET",
       "/api/admin/locks?user_id=9",
       "",
       "[]"},
      {"admin_list_locks",
       {{"userId", 9}, {"repoId", 2}},
       "GET",
       "/api/admin/locks?repo_id=2&user_id=9",
       "",
       "[]"},
      {"admin_force_release_lock",
       {{"lockId", "12"}},
       "POST",
       "/api/admin/locks/12/force-release",
       "",
       "null"},
      {"admin_force_release_lock",
       {{"lockId", "a?b=1&c#d e"}},
       "POST",
       "/api/admin/locks/a%3Fb%3D1%26c%23d%20e/force-release",
       "",
       "null"},
      {"admin_force_release_lock",
       {{"lockId", ".."}},
       "POST",
       "/api/admin/locks/%2E%2E/force-release",
       "",
       "null"},
      // the audit log; its filter texts are encoded, an empty one kept
      {"admin_list_audit_log", IpcJson::object(), "GET", "/api/admin/audit", "", kNoDataInResponse},
      {"admin_list_audit_log",
       {{"page", 2}, {"perPage", 50}, {"action", "delete"}},
       "GET",
       "/api/admin/audit?page=2&per_page=50&action=delete",
       "",
       kNoDataInResponse},
      {"admin_list_audit_log",
       {{"to", "2024-05-01"}},
       "GET",
       "/api/admin/audit?to=2024-05-01",
       "",
       kNoDataInResponse},
      {"admin_list_audit_log",
       {{"entityType", ""}, {"userId", -3}},
       "GET",
       "/api/admin/audit?user_id=-3&entity_type=",
       "",
       kNoDataInResponse},
      {"admin_list_audit_log",
       {{"action", "a&page=9"}, {"from", "2024-05-01T10:00:00+02:00"}, {"to", "2024-05-02 #x"}},
       "GET",
       "/api/admin/"
       "audit?action=a%26page%3D9&from=2024-05-01T10%3A00%3A00%2B02%3A00&to=2024-05-02%20%23x",
       "",
       kNoDataInResponse},
  };
  // Names of the commands that had a case, read by the completeness check after the loop.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    // Many cases share a command, so the arguments are part of the trace; the name alone would not
    // tell which case failed.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    covered.insert(c.command);
    // The same reply, successful but without data, shows the three kinds of result apart: a list
    // answers [], a command without a result answers null, and a record answers the no-data error.
    reply("**", 200, R"({"success":true})");
    FrameAnswer answer = call(c.command, c.args);
    EXPECT_EQ(answer.text, c.no_data);
    std::vector<nlohmann::json> sent = requests();
    // Stops the test before sent[0] is read if nothing went out. It also rules out a second
    // request, such as a retry or a lookup ahead of the command.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], c.method);
    EXPECT_EQ(sent[0]["target"], c.target);
    // The body is recorded as raw text, not as parsed JSON, so this also fixes the order of the
    // keys, ascending in every case here.
    EXPECT_EQ(sent[0]["body"], c.body);
    const nlohmann::json& headers = sent[0]["headers"];
    // A header that was not sent reads as an empty text through the default. That lets the next
    // check treat "no body" and "no Content-Type" as one expectation.
    EXPECT_EQ(headers.value("authorization", ""), "Bearer " + token_);
    EXPECT_EQ(headers.value("content-type", ""), c.body.empty() ? "" : "application/json");
  }
  // The other families have tables of their own (admin_repository_commands_test.cc).
  for (auto family :
       {admin_user_command_rows, admin_group_command_rows, admin_permission_command_rows,
        admin_access_command_rows, admin_lock_command_rows, admin_audit_command_rows}) {
    // Makes the table complete for these six families: a row added to one of them fails here, by
    // name, until it has a case above.
    for (const ServerCommand& row : family())
      EXPECT_TRUE(covered.contains(std::string(row.name))) << row.name;
  }
}

// Replies the Parts single out: null data of a list, data where none is
// expected, a record without its optional key or without a required one.
TEST_F(AdminCommandsTest, RepliesOfTheEdges) {
  // One call against one prepared reply. Here the request matters less than how the reply is
  // decoded into the answer, so each case names the exact route it expects.
  struct Case {
    const char* command;
    IpcJson args;
    // Method and path, without a query. A command that asked for another path would not meet this
    // reply, and its answer would not match.
    std::string route;
    std::string reply;
    // The no-data error is given in full, as kNoDataInResponse. A bare code is used where the
    // reply could not be decoded, whose message is not fixed here but is printed when the check
    // fails.
    std::string answer;  // exact text, or the error code alone when it fails
  };
  // A record is written with all its keys in its own order: a missing optional key becomes null,
  // as with the group's description, and an unknown one such as "extra" is dropped. A missing
  // required key or a wrong type makes the whole reply a NETWORK_ERROR, even if one list element
  // alone is at fault, as with the second lock, whose id is the number 7. Ranges count too:
  // priority 2147483648 is one above the 32-bit maximum and fails, while the audit total
  // 9000000000 passes. Commands without a result accept null data but not {} or true.
  const Case cases[] = {
      {"admin_list_groups", IpcJson::object(), "GET /api/admin/groups",
       R"({"success":true,"data":null})", "[]"},
      {"admin_list_group_members",
       {{"groupId", 3}},
       "GET /api/admin/groups/3/members",
       R"({"success":true,"data":null})",
       "[]"},
      {"list_users_simple",
       {{"repoId", 7}},
       "GET /api/tasks/7/assignable-users",
       R"({"success":true,"data":[]})",
       "[]"},
      {"list_users_simple",
       {{"repoId", 7}},
       "GET /api/tasks/7/assignable-users",
       R"({"success":true,"data":[{"id":1,"username":"a"},{"id":2}]})",
       "NETWORK_ERROR"},
      {"admin_resolve_user",
       {{"repoId", 7}, {"username", "x"}},
       "POST /api/admin/permissions/7/resolve-user",
       R"({"success":true,"data":null})",
       kNoDataInResponse},
      {"admin_delete_group",
       {{"groupId", 3}},
       "DELETE /api/admin/groups/3",
       R"({"success":true,"data":{}})",
       "NETWORK_ERROR"},
      {"admin_reset_password",
       {{"userId", 3}, {"newPassword", "p"}},
       "POST /api/admin/users/3/reset-password",
       R"({"ok":true})",
       "NETWORK_ERROR"},
      {"admin_get_group",
       {{"groupId", 3}},
       "GET /api/admin/groups/3",
       R"({"success":true,"data":{"id":3,"name":"n","created_at":"c","updated_at":"u","members":[]}})",
       R"({"id":3,"name":"n","description":null,"created_at":"c","updated_at":"u","members":[]})"},
      {"admin_get_group",
       {{"groupId", 3}},
       "GET /api/admin/groups/3",
       R"({"success":true,"data":{"id":3,"name":"n","created_at":"c","updated_at":"u"}})",
       "NETWORK_ERROR"},
      {"admin_list_users", IpcJson::object(), "GET /api/admin/users",
       R"({"success":true,"data":[{"id":1,"username":"u","email":"e","role":"r","is_active":true,"created_at":"c","last_login_at":null}]})",
       R"([{"id":1,"username":"u","email":"e","role":"r","is_active":true,"created_at":"c","last_login_at":null}])"},
      // permission rules
      {"admin_list_permissions",
       {{"repoId", 4}},
       "GET /api/admin/permissions/4",
       R"({"success":true,"data":null})",
       "[]"},
      {"admin_update_permission",
       {{"repoId", 3}, {"permId", 17}, {"priority", 10}},
       "PUT /api/admin/permissions/3/17",
       R"({"success":true,"data":null})",
       kNoDataInResponse},
      {"admin_test_permission",
       {{"repoId", 4}, {"userId", 2}, {"path", "p"}},
       "POST /api/admin/permissions/4/test",
       R"({"success":true,"data":{"source":"default","effective_permission":"write","path":"p","username":"bob","user_id":2,"extra":1}})",
       R"({"user_id":2,"username":"bob","path":"p","effective_permission":"write","matched_rule_id":null,"matched_pattern":null,"source":"default"})"},
      {"admin_create_permission",
       {{"repoId", 4},
        {"userId", 2},
        {"pathPattern", "p"},
        {"permissionLevel", "read"},
        {"priority", 1}},
       "POST /api/admin/permissions/4",
       R"({"success":true,"data":{"id":1,"repository_id":4,"path_pattern":"p","permission_level":"read","priority":2147483648,"created_at":"c"}})",
       "NETWORK_ERROR"},
      // administrators and build access
      {"admin_list_repo_admins",
       {{"repoId", 3}},
       "GET /api/admin/repositories/3/admins",
       R"({"success":true,"data":null})",
       "[]"},
      {"admin_list_repo_admins",
       {{"repoId", 3}},
       "GET /api/admin/repositories/3/admins",
       R"({"success":true,"data":[]})",
       "[]"},
      {"admin_grant_repo_admin",
       {{"repoId", 3}, {"userId", 42}},
       "POST /api/admin/repositories/3/admins",
       R"({"success":true,"data":{"user_id":42,"username":"x","repository_id":3,"repository_name":"game","created_at":"c"}})",
       R"({"user_id":42,"username":"x","repository_id":3,"repository_name":"game","granted_by_username":null,"created_at":"c"})"},
      {"admin_revoke_repo_admin",
       {{"repoId", 3}, {"userId", 42}},
       "DELETE /api/admin/repositories/3/admins/42",
       R"({"success":true,"data":null})",
       "null"},
      {"admin_revoke_build_access",
       {{"repoId", 3}, {"accessId", 8}},
       "DELETE /api/admin/repositories/3/build-access/8",
       R"({"success":true,"data":{}})",
       "NETWORK_ERROR"},
      {"admin_list_build_access",
       {{"repoId", 3}},
       "GET /api/admin/repositories/3/build-access",
       R"({"success":true,"data":null})",
       "[]"},
      {"admin_grant_build_access",
       {{"repoId", 3}},
       "POST /api/admin/repositories/3/build-access",
       R"({"success":true})",
       kNoDataInResponse},
      // locks
      {"admin_list_locks", IpcJson::object(), "GET /api/admin/locks",
       R"({"success":true,"data":null})", "[]"},
      {"admin_list_locks", IpcJson::object(), "GET /api/admin/locks",
       R"({"success":true,"data":[{"id":"L","file_id":1,"file_path":"a","repository_id":1,"repository_name":"g","user_id":2,"username":"bob","acquired_at":"a","expires_at":"e"},{"id":7,"file_id":1,"file_path":"a","repository_id":1,"repository_name":"g","user_id":2,"username":"bob","acquired_at":"a","expires_at":"e"}]})",
       "NETWORK_ERROR"},
      {"admin_force_release_lock",
       {{"lockId", "12"}},
       "POST /api/admin/locks/12/force-release",
       R"({"success":true,"data":true})",
       "NETWORK_ERROR"},
      // the audit log: `details` passed on whatever it holds
      {"admin_list_audit_log", IpcJson::object(), "GET /api/admin/audit",
       R"({"success":true,"data":null})", kNoDataInResponse},
      // (an object's keys come back in ascending order: the same value)
      {"admin_list_audit_log", IpcJson::object(), "GET /api/admin/audit",
       R"({"success":true,"data":{"items":[)"
       R"({"id":1,"user_id":1,"username":"ana","action":"create","entity_type":"user","entity_id":5,"details":{"b":[1,{"c":null}],"a":"x"},"created_at":"t"},)"
       R"({"id":2,"user_id":1,"username":"ana","action":"update","entity_type":"user","entity_id":5,"details":[1,"two",3.5],"created_at":"t"},)"
       R"({"id":3,"user_id":1,"username":"ana","action":"delete","entity_type":"user","entity_id":5,"details":"gone","created_at":"t"},)"
       R"({"id":4,"user_id":null,"username":null,"action":"reset","entity_type":"lock","entity_id":null,"details":null,"created_at":"t"},)"
       R"({"id":5,"action":"reset","entity_type":"lock","created_at":"t"}],"total":9000000000,"page":2,"per_page":5}})",
       R"({"items":[)"
       R"({"id":1,"user_id":1,"username":"ana","action":"create","entity_type":"user","entity_id":5,"details":{"a":"x","b":[1,{"c":null}]},"created_at":"t"},)"
       R"({"id":2,"user_id":1,"username":"ana","action":"update","entity_type":"user","entity_id":5,"details":[1,"two",3.5],"created_at":"t"},)"
       R"({"id":3,"user_id":1,"username":"ana","action":"delete","entity_type":"user","entity_id":5,"details":"gone","created_at":"t"},)"
       R"({"id":4,"user_id":null,"username":null,"action":"reset","entity_type":"lock","entity_id":null,"details":null,"created_at":"t"},)"
       R"({"id":5,"user_id":null,"username":null,"action":"reset","entity_type":"lock","entity_id":null,"details":null,"created_at":"t"}],"total":9000000000,"page":2,"per_page":5})"},
      {"admin_list_audit_log", IpcJson::object(), "GET /api/admin/audit",
       R"({"success":true,"data":{"items":[{"id":1,"action":"create","created_at":"t"}],"total":1,"page":1,"per_page":5}})",
       "NETWORK_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    reply(c.route, 200, c.reply);
    FrameAnswer answer = call(c.command, c.args);
    // Tells the two forms of expected answer apart by their first character. The no-data error
    // starts with "{" and is therefore compared whole; NETWORK_ERROR is not JSON and is looked up
    // under "code".
    if (c.answer.starts_with("{") || c.answer.starts_with("[") || c.answer == "null")
      EXPECT_EQ(answer.text, c.answer);
    else
      EXPECT_EQ(answer.body.value("code", ""), c.answer) << answer.text;
    // One request even where the reply could not be decoded: a bad reply is reported, not asked
    // for again. That matters for the POST and DELETE cases, which would otherwise act twice.
    EXPECT_EQ(requests().size(), 1u);
  }
}

// The administration names the web interface calls, each registered once
// its family is built.
TEST(AdminCommandNamesTest, EveryAdministrationNameIsRegistered) {
  // Written out by hand instead of gathered from the rows, so that a command renamed or dropped
  // from its family is noticed here. The list also takes in names from outside the tables used
  // above, such as admin_obliterate_files and check_server_update.
  const char* const kNames[] = {
      "admin_list_users",
      "admin_create_user",
      "admin_update_user",
      "admin_reset_password",
      "admin_delete_user",
      "admin_list_groups",
      "admin_create_group",
      "admin_get_group",
      "admin_update_group",
      "admin_delete_group",
      "admin_list_group_members",
      "admin_add_group_member",
      "admin_remove_group_member",
      "admin_list_permissions",
      "admin_create_permission",
      "admin_update_permission",
      "admin_delete_permission",
      "admin_test_permission",
      "admin_resolve_user",
      "admin_list_repo_admins",
      "admin_grant_repo_admin",
      "admin_revoke_repo_admin",
      "admin_list_build_access",
      "admin_grant_build_access",
      "admin_revoke_build_access",
      "admin_list_locks",
      "admin_force_release_lock",
      "admin_list_audit_log",
      "admin_get_stats",
      "admin_list_repository_files",
      "admin_obliterate_files",
      "admin_list_repositories",
      "admin_create_repository",
      "admin_update_repository",
      "admin_delete_repository",
      "admin_restore_repository",
      "admin_get_notifications",
      "admin_update_notifications",
      "admin_test_discord_webhook",
      "admin_list_rules",
      "admin_update_rule",
      "admin_reset_rules",
      "admin_get_templates",
      "admin_list_webhooks",
      "admin_create_webhook",
      "admin_update_webhook",
      "admin_delete_webhook",
      "admin_test_webhook",
      "check_server_update",
      "trigger_server_update",
      "admin_get_lead_dashboard",
      "admin_get_storage_metrics",
      "admin_gc_preview",
      "admin_gc_run",
      "admin_get_activity_report",
      "list_users_simple",
  };
  // Guards the list itself: a name deleted from it by accident would otherwise just go unchecked.
  // Adding a command means raising this number as well.
  EXPECT_EQ(std::size(kNames), 56u);
  // The table of the whole program, not one filled by register_admin_commands alone, so the test
  // also fails if the administration commands are not hooked into it. No command is run, which is
  // why no fixture is needed.
  const CommandTable table = build_command_table();
  for (const char* name : kNames)
    EXPECT_TRUE(table.contains(name)) << name;
}

// Refused by the shell's argument check: nothing is sent.
TEST_F(AdminCommandsTest, ArgumentsTheShellRefuses) {
  // A call with one bad or missing argument, and the key that the refusal has to name.
  struct Case {
    const char* command;
    IpcJson args;
    const char* key;
  };
  // No value is converted to fit its declaration: the lock id 12 as a number is refused though
  // "12" is accepted, and "2" is no repoId. The 32-bit arguments stop at 2147483647, so 2147483648
  // is refused for priority and page, and 1.5 is not a whole number. The create case leaves
  // priority out: it is required there, while an update may omit it.
  const Case cases[] = {
      {"admin_update_permission",
       {{"repoId", 3}, {"permId", 17}, {"priority", 2147483648LL}},
       "priority"},
      {"admin_update_permission", {{"repoId", 3}, {"permId", 17}, {"priority", 1.5}}, "priority"},
      {"admin_create_permission",
       {{"repoId", 4}, {"pathPattern", "p"}, {"permissionLevel", "read"}},
       "priority"},
      {"admin_force_release_lock", {{"lockId", 12}}, "lockId"},
      {"admin_list_audit_log", {{"page", 2147483648LL}}, "page"},
      {"admin_list_locks", {{"repoId", "2"}}, "repoId"},
      {"admin_grant_build_access", {{"repoId", 3}, {"username", 5}}, "username"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // No reply is prepared for these calls, because none of them should get as far as the server.
    FrameAnswer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // A refusal by the argument check is a bare JSON string, unlike the object with code and error
    // that a failed server command gives. The check is fatal because get<std::string>() below
    // throws on any other type.
    ASSERT_TRUE(answer.body.is_string()) << answer.text;
    // Only the start is fixed, naming the argument and the command; the reason that follows may be
    // worded freely. The first case has to name priority and admin_update_permission.
    EXPECT_TRUE(answer.body.get<std::string>().starts_with(std::string("invalid args `") + c.key +
                                                           "` for command `" + c.command + "`"))
        << answer.text;
    // The caller here is an administrator, so the gate would have let the call through: that
    // nothing was sent is the work of the argument check alone.
    EXPECT_EQ(requests().size(), 0u);
  }
}

}  // namespace
}  // namespace quarvane::desktop
