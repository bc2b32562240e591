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

const std::string kNoData =
    R"({"code":"SERVER_ERROR","error":"Server error: No data in response"})";

std::vector<ServerCommand> all_admin_rows() {
  std::vector<ServerCommand> rows;
  for (auto family : {
           admin_user_command_rows,
           admin_group_command_rows,
           admin_notification_command_rows,
           admin_webhook_command_rows,
           admin_rule_command_rows,
           admin_repository_command_rows,
           admin_report_command_rows,
       }) {
    for (ServerCommand& row : family())
      rows.push_back(std::move(row));
  }
  return rows;
}

// Arguments that decode for every declaration of the row.
IpcJson valid_args(const ServerCommand& row) {
  IpcJson args = IpcJson::object();
  for (const ArgDecl& arg : row.args) {
    const std::string key(arg.key);
    switch (arg.kind) {
      case ArgKind::kI64:
      case ArgKind::kOptI64:
      case ArgKind::kI32:
      case ArgKind::kOptI32:
        args[key] = 1;
        break;
      case ArgKind::kText:
      case ArgKind::kOptText:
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

class AdminCommandsTest : public ServerCommandsTest {
 public:
  AdminCommandsTest() { ana_role_ = "admin"; }
};

TEST_F(AdminCommandsTest, TheGateRefusesEveryRoleButTheTwoAdministrationOnesBeforeSending) {
  const std::set<std::string> session_commands = {"list_users_simple", "admin_get_templates"};
  struct Role {
    const char* name;
    bool admin;
  };
  const Role roles[] = {{"viewer", false}, {"Admin", false}, {"admin ", false},
                        {"user", false},   {"", false},      {"project_admin", true},
                        {"admin", true}};
  for (const Role& role : roles) {
    std::unique_ptr<Dispatcher> as = dispatcher_as(role.name);
    for (const ServerCommand& row : all_admin_rows()) {
      const std::string name(row.name);
      SCOPED_TRACE(name + " as \"" + role.name + "\"");
      EXPECT_EQ(row.gate == Gate::kClient, session_commands.contains(name));
      reply("**", 200, R"({"success":true})");
      FrameAnswer answer = call_on(*as, name, valid_args(row));
      const bool sent = role.admin || session_commands.contains(name);
      if (!sent) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text,
                  R"({"code":"SERVER_ERROR","error":"Server error: Admin role required"})");
      }
      EXPECT_EQ(requests().size(), sent ? 1u : 0u);
    }
  }
}

TEST_F(AdminCommandsTest, WhatEachCommandSendsAndAnswersWithoutData) {
  struct Case {
    const char* command;
    IpcJson args;
    const char* method;
    std::string target;
    std::string body;     // exact text; empty: no body and no Content-Type
    std::string no_data;  // the answer to {"success":true}
  };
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
       kNoData},
      // an update sends only what it was given
      {"admin_update_user", {{"userId", 4}}, "PUT", "/api/admin/users/4", "{}", kNoData},
      {"admin_update_user",
       {{"userId", 4}, {"isActive", false}},
       "PUT",
       "/api/admin/users/4",
       R"({"is_active":false})",
       kNoData},
      {"admin_update_user",
       {{"userId", 4}, {"email", "e@x"}, {"role", nullptr}, {"isActive", true}},
       "PUT",
       "/api/admin/users/4",
       R"({"email":"e@x","is_active":true})",
       kNoData},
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
       kNoData},
      // groups
      {"admin_list_groups", IpcJson::object(), "GET", "/api/admin/groups", "", "[]"},
      {"admin_create_group",
       {{"name", ""}},
       "POST",
       "/api/admin/groups",
       R"({"description":null,"name":""})",
       kNoData},
      {"admin_create_group",
       {{"name", "Art"}, {"description", "d"}},
       "POST",
       "/api/admin/groups",
       R"({"description":"d","name":"Art"})",
       kNoData},
      {"admin_get_group", {{"groupId", 3}}, "GET", "/api/admin/groups/3", "", kNoData},
      {"admin_update_group", {{"groupId", 3}}, "PUT", "/api/admin/groups/3", "{}", kNoData},
      {"admin_update_group",
       {{"groupId", 3}, {"description", nullptr}, {"name", "N"}},
       "PUT",
       "/api/admin/groups/3",
       R"({"name":"N"})",
       kNoData},
      {"admin_update_group",
       {{"groupId", 3}, {"description", ""}},
       "PUT",
       "/api/admin/groups/3",
       R"({"description":""})",
       kNoData},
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
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    covered.insert(c.command);
    reply("**", 200, R"({"success":true})");
    FrameAnswer answer = call(c.command, c.args);
    EXPECT_EQ(answer.text, c.no_data);
    std::vector<nlohmann::json> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], c.method);
    EXPECT_EQ(sent[0]["target"], c.target);
    EXPECT_EQ(sent[0]["body"], c.body);
    const nlohmann::json& headers = sent[0]["headers"];
    EXPECT_EQ(headers.value("authorization", ""), "Bearer " + token_);
    EXPECT_EQ(headers.value("content-type", ""), c.body.empty() ? "" : "application/json");
  }
  // The other families have tables of their own (admin_repository_commands_test.cc).
  for (auto family : {admin_user_command_rows, admin_group_command_rows}) {
    for (const ServerCommand& row : family())
      EXPECT_TRUE(covered.contains(std::string(row.name))) << row.name;
  }
}

// Replies the Parts single out: null data of a list, data where none is
// expected, a record without its optional key or without a required one.
TEST_F(AdminCommandsTest, RepliesOfTheEdges) {
  struct Case {
    const char* command;
    IpcJson args;
    std::string route;
    std::string reply;
    std::string answer;  // exact text, or the error code alone when it fails
  };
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
       kNoData},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    reply(c.route, 200, c.reply);
    FrameAnswer answer = call(c.command, c.args);
    if (c.answer.starts_with("{") || c.answer.starts_with("[") || c.answer == "null")
      EXPECT_EQ(answer.text, c.answer);
    else
      EXPECT_EQ(answer.body.value("code", ""), c.answer) << answer.text;
    EXPECT_EQ(requests().size(), 1u);
  }
}

}  // namespace
}  // namespace quarvane::desktop
