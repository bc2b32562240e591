// The administration commands against the test server's own state: an
// account's life from creation to deletion, a group and its members, a
// user name resolved.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

class AdminScenarioTest : public ServerCommandsTest {
 public:
  // The role is set in the constructor, which GoogleTest runs before SetUp, so it is in place
  // before any set-up step runs.
  AdminScenarioTest() { ana_role_ = "admin"; }

 protected:
  // A failed command is reported with its name and text through EXPECT, so the test goes on and
  // the caller still gets the answer to look into. Commands that are meant to fail go through
  // call() instead.
  FrameAnswer ok(const std::string& command, const IpcJson& args = IpcJson::object()) {
    FrameAnswer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer;
  }
  // This logs in through the API client rather than a command and keeps only whether it worked. A
  // successful call also has a lasting effect on the server: the account's last_login_at is no
  // longer null.
  bool signs_in(const std::string& user, const std::string& password) {
    return client_->login(user, password).has_value();
  }
  // The names the list answers for `args`.
  std::vector<std::string> names(const IpcJson& args) {
    // The names keep the order of the server's list, so a comparison with Names checks order and
    // count as well as content.
    std::vector<std::string> out;
    for (const auto& u : ok("admin_list_users", args).body)
      out.push_back(u["username"]);
    return out;
  }
};

TEST_F(AdminScenarioTest, AnAccountFromCreationToDeletion) {
  // The name holds a blank and an "&" on purpose: the same text is used below as a search term,
  // where either character would change the meaning of a query string that was not escaped.
  IpcJson created = ok("admin_create_user", {{"username", "jo doe&x"},
                                             {"email", "jo@studio.test"},
                                             {"password", "first"},
                                             {"role", "lead"}})
                        .body;
  const std::int64_t id = created["id"];
  EXPECT_EQ(created["is_active"], true);
  // Nobody has signed in to the new account yet. The same field is checked again after the first
  // successful sign-in.
  EXPECT_TRUE(created["last_login_at"].is_null());
  // The user name is the one value this request shares with the existing account, so the refusal
  // is about the duplicate name.
  EXPECT_EQ(call("admin_create_user",
                 {{"username", "jo doe&x"}, {"email", "e"}, {"password", "p"}, {"role", "user"}})
                .body["code"],
            "SERVER_ERROR");

  using Names = std::vector<std::string>;
  EXPECT_EQ(names({{"role", "lead"}}), Names{"jo doe&x"});
  EXPECT_EQ(names({{"search", "jo doe&x"}}), Names{"jo doe&x"});
  // "DOE&" finds "jo doe&x": the search ignores case and matches a part of the name. Given
  // together, both filters have to hold.
  EXPECT_EQ(names({{"search", "DOE&"}, {"isActive", true}}), Names{"jo doe&x"});
  // The other two accounts have different roles here: ana is an admin and the new account a lead.
  EXPECT_EQ(names({{"role", "user"}}), (Names{"bob"}));
  EXPECT_EQ(names({{"search", "nobody"}}), Names{});

  // One field at a time: the others stay.
  IpcJson user = ok("admin_update_user", {{"userId", id}, {"email", "jo@new.test"}}).body;
  EXPECT_EQ(user["email"], "jo@new.test");
  EXPECT_EQ(user["role"], "lead");
  user = ok("admin_update_user", {{"userId", id}, {"role", "artist"}}).body;
  EXPECT_EQ(user["email"], "jo@new.test");
  EXPECT_EQ(user["role"], "artist");
  // Neither update sent a password, so the first one must still work. This sign-in is also what
  // fills last_login_at for the check further down.
  EXPECT_TRUE(signs_in("jo doe&x", "first"));

  user = ok("admin_update_user", {{"userId", id}, {"isActive", false}}).body;
  EXPECT_EQ(user["is_active"], false);
  EXPECT_FALSE(signs_in("jo doe&x", "first"));
  EXPECT_EQ(names({{"isActive", false}}), Names{"jo doe&x"});
  user = ok("admin_update_user", {{"userId", id}, {"isActive", true}}).body;  // "Reactivate"
  EXPECT_EQ(user["email"], "jo@new.test");
  EXPECT_EQ(user["role"], "artist");
  EXPECT_EQ(user["is_active"], true);
  EXPECT_FALSE(user["last_login_at"].is_null());

  // A command without data answers with the JSON text null.
  EXPECT_EQ(ok("admin_reset_password", {{"userId", id}, {"newPassword", "second"}}).text, "null");
  EXPECT_FALSE(signs_in("jo doe&x", "first"));
  EXPECT_TRUE(signs_in("jo doe&x", "second"));

  // A deletion deactivates: no sign-in, listed as inactive, and it can be
  // reactivated from the list.
  EXPECT_EQ(ok("admin_delete_user", {{"userId", id}}).text, "null");
  EXPECT_FALSE(signs_in("jo doe&x", "second"));
  EXPECT_EQ(names({{"isActive", false}}), Names{"jo doe&x"});
  // The role answered is the one set before the deletion, and the next line shows that the reset
  // password survived it too.
  EXPECT_EQ(ok("admin_update_user", {{"userId", id}, {"isActive", true}}).body["role"], "artist");
  EXPECT_TRUE(signs_in("jo doe&x", "second"));
  EXPECT_NE(call("admin_delete_user", {{"userId", 999}}).text.find("User not found"),
            std::string::npos);
}

TEST_F(AdminScenarioTest, AGroupWithMembers) {
  IpcJson group = ok("admin_create_group", {{"name", "Artists"}}).body;
  const std::int64_t id = group["id"];
  EXPECT_TRUE(group["description"].is_null());
  EXPECT_EQ(group["member_count"], 0);
  // Ids 1 and 2 are ana and bob, as the member list below confirms.
  EXPECT_EQ(ok("admin_add_group_member", {{"groupId", id}, {"userId", 1}}).text, "null");
  EXPECT_EQ(ok("admin_add_group_member", {{"groupId", id}, {"userId", 2}}).text, "null");

  // The answer to an update carries the current member count, here 2 after the two additions,
  // although only the description was sent.
  group = ok("admin_update_group", {{"groupId", id}, {"description", "2D & 3D"}}).body;
  EXPECT_EQ(group["name"], "Artists");
  EXPECT_EQ(group["member_count"], 2);
  group = ok("admin_update_group", {{"groupId", id}, {"name", "Art"}}).body;
  EXPECT_EQ(group["description"], "2D & 3D");

  IpcJson full = ok("admin_get_group", {{"groupId", id}}).body;
  EXPECT_EQ(full["name"], "Art");
  // This has to be an ASSERT, because the next lines index both members.
  ASSERT_EQ(full["members"].size(), 2u);
  EXPECT_EQ(full["members"][0]["username"], "ana");
  EXPECT_EQ(full["members"][1]["username"], "bob");

  EXPECT_EQ(ok("admin_remove_group_member", {{"groupId", id}, {"userId", 1}}).text, "null");
  IpcJson members = ok("admin_list_group_members", {{"groupId", id}}).body;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["user_id"], 2);
  EXPECT_EQ(ok("admin_list_groups").body[0]["member_count"], 1);

  EXPECT_EQ(ok("admin_delete_group", {{"groupId", id}}).text, "null");
  EXPECT_EQ(ok("admin_list_groups").text, "[]");
  EXPECT_NE(call("admin_get_group", {{"groupId", id}}).text.find("Group not found"),
            std::string::npos);
}

TEST_F(AdminScenarioTest, AUserNameResolvedAndThePickerList) {
  IpcJson bob =
      ok("admin_resolve_user", {{"repoId", std::stoll(repo_id_)}, {"username", "bob"}}).body;
  // The whole object is compared, so an additional field in the answer would fail the test.
  EXPECT_EQ(bob, (IpcJson{{"id", 2}, {"username", "bob"}}));
  EXPECT_NE(call("admin_resolve_user", {{"repoId", std::stoll(repo_id_)}, {"username", "zed"}})
                .text.find("User not found"),
            std::string::npos);
  IpcJson picker = ok("list_users_simple", {{"repoId", std::stoll(repo_id_)}}).body;
  EXPECT_FALSE(picker.empty());
}

// The server's side of the gate: a session that claims an administration
// role is still refused by the server when the account has none.
TEST_F(AdminScenarioTest, TheServerRefusesAnAccountWithoutAnAdministrationRole) {
  // The request goes straight through the client with bob's token and not through a command, so no
  // gate on the desktop's side can answer it first.
  client_->set_token(sign_in("bob"));
  auto refused = client_->request<json::JsonValue>("GET", "/api/admin/users", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display_text().find("Admin role required"), std::string::npos)
      << refused.error().display_text();
}

}  // namespace
}  // namespace quarvane::desktop
