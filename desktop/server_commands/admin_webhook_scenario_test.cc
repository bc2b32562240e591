// Notifications, webhooks, validation rules and commit templates against
// the test server's own state: a Discord address set, tested and switched
// off; a webhook created, changed field by field, fired (the server records
// the delivery and contacts nothing) and deleted; rules changed and reset;
// templates read by a member without an administration role.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Drives the administration commands in sequences where each step depends on what the server
// stored in the step before. A change is checked twice where it matters: in the reply to the
// update and in a later read, so an echoed but unsaved value would show. The helpers split calls
// by expected outcome, ok() giving the answer's body and refused() its error text, while
// deliveries() reads the test server's own record of what it would have sent. The order of calls
// within a test is therefore part of what it checks.
class AdminWebhookScenarioTest : public ServerCommandsTest {
 public:
  // Set in the constructor because gtest runs it before SetUp, so the role is in place for any
  // set-up that reads it.
  AdminWebhookScenarioTest() { ana_role_ = "admin"; }

 protected:
  IpcJson ok(const std::string& command, const IpcJson& args) {
    FrameAnswer answer = call(command, args);
    // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions that return
    // void. After a failure the test goes on with whatever body came back.
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.body;
  }
  // The error text of a call that must fail.
  std::string refused(const std::string& command, const IpcJson& args) {
    FrameAnswer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << ": " << answer.text;
    // A failed answer is either an object with an "error" text or plain text; both come back as a
    // string, and an object without that key gives an empty one.
    return answer.body.is_object() ? answer.body.value("error", "") : answer.text;
  }
  // What the server would have delivered so far.
  nlohmann::json deliveries() {
    // Goes straight through the HTTP client, past the command table, so the check does not rest on
    // the commands under test. A transport failure gives a null value, whose size is 0.
    HttpRequest get{"GET", server_->url() + "/__test/deliveries", {}, std::nullopt, {}};
    auto got = client_->http().send(get);
    EXPECT_TRUE(got && got->status == 200);
    return got ? nlohmann::json::parse(got->body)["deliveries"] : nlohmann::json();
  }
  // The fixture keeps the id as text, while the commands take repoId as a number.
  std::int64_t repo() const { return std::stoll(repo_id_); }
};

TEST_F(AdminWebhookScenarioTest, ADiscordAddressSetTestedAndSwitchedOff) {
  const IpcJson at = {{"repoId", repo()}};
  EXPECT_TRUE(ok("admin_get_notifications", at)["discord_webhook_url"].is_null());
  // Refused before an address is set, which shows that the later success comes from the stored
  // address.
  EXPECT_EQ(refused("admin_test_discord_webhook", at),
            "Server error: No Discord webhook configured");

  // An address no one listens on: a test that tried to reach it would fail.
  const std::string address = "https://127.0.0.1:1/api/webhooks/42/t0ken";
  IpcJson set =
      ok("admin_update_notifications", {{"repoId", repo()}, {"discordWebhookUrl", address}});
  EXPECT_EQ(set, (IpcJson{{"repository_id", repo()}, {"discord_webhook_url", address}}));
  EXPECT_EQ(ok("admin_get_notifications", at)["discord_webhook_url"], address);
  EXPECT_EQ(ok("admin_test_discord_webhook", at), "Test notification sent");
  nlohmann::json sent = deliveries();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "discord");
  EXPECT_EQ(sent[0]["url"], address);

  // Given no address, the update switches the notification off.
  EXPECT_TRUE(ok("admin_update_notifications", at)["discord_webhook_url"].is_null());
  EXPECT_TRUE(ok("admin_get_notifications", at)["discord_webhook_url"].is_null());
  EXPECT_EQ(refused("admin_test_discord_webhook", at),
            "Server error: No Discord webhook configured");
  // Still the one delivery from before: reading the record does not empty it, and the refused test
  // added nothing.
  EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(AdminWebhookScenarioTest, AWebhookCreatedChangedFiredAndDeleted) {
  const std::string url = "https://127.0.0.1:1/hooks/build?token=s3cret";
  // Headers and template are left out on purpose: the checks below expect absent headers to be
  // stored as an empty object and an absent template as null.
  IpcJson created = ok("admin_create_webhook", {{"repoId", repo()},
                                                {"name", "CI"},
                                                {"url", url},
                                                {"webhookType", "custom"},
                                                {"events", {"checkin"}}});
  const std::int64_t id = created["id"];
  EXPECT_EQ(created["headers"], IpcJson::object());
  EXPECT_TRUE(created["template"].is_null());
  EXPECT_EQ(created["enabled"], true);
  EXPECT_EQ(created["created_by"], 1);
  const IpcJson at = {{"repoId", repo()}, {"webhookId", id}};

  // Each update changes what it names and nothing else.
  IpcJson hook =
      ok("admin_update_webhook", {{"repoId", repo()}, {"webhookId", id}, {"enabled", false}});
  EXPECT_EQ(hook["enabled"], false);
  EXPECT_EQ(hook["url"], url);
  EXPECT_EQ(hook["events"], IpcJson::array({"checkin"}));
  // The false set by the previous update must survive this one, which does not mention enabled.
  hook = ok("admin_update_webhook", {{"repoId", repo()},
                                     {"webhookId", id},
                                     {"headers", {{"X-Token", "s3cret"}}},
                                     {"template", {{"text", "{{username}}: {{message}}"}}},
                                     {"events", {"checkin", "checkout"}}});
  EXPECT_EQ(hook["enabled"], false);
  EXPECT_EQ(hook["name"], "CI");
  EXPECT_EQ(hook["headers"], (IpcJson{{"X-Token", "s3cret"}}));
  // Only the name is sent, so this reply shows that headers, template and events were really
  // stored and not just echoed by the update before.
  hook = ok("admin_update_webhook", {{"repoId", repo()}, {"webhookId", id}, {"name", "Builds"}});
  EXPECT_EQ(hook["headers"], (IpcJson{{"X-Token", "s3cret"}}));
  EXPECT_EQ(hook["template"], (IpcJson{{"text", "{{username}}: {{message}}"}}));
  EXPECT_EQ(hook["events"], IpcJson::array({"checkin", "checkout"}));
  // A null template or null headers are not given: both stay as they are.
  hook = ok("admin_update_webhook",
            {{"repoId", repo()}, {"webhookId", id}, {"template", nullptr}, {"headers", nullptr}});
  EXPECT_EQ(hook["template"], (IpcJson{{"text", "{{username}}: {{message}}"}}));
  EXPECT_EQ(hook["headers"], (IpcJson{{"X-Token", "s3cret"}}));
  EXPECT_EQ(hook["name"], "Builds");
  // The result is not assigned to hook, which keeps the last accepted state for the comparison
  // with the list.
  EXPECT_EQ(refused("admin_update_webhook",
                    {{"repoId", repo()}, {"webhookId", id}, {"webhookType", "carrier pigeon"}}),
            "Server error: Unknown webhook type: carrier pigeon");

  // The list keeps the address and headers as stored: the page sends them
  // back through updates.
  IpcJson listed = ok("admin_list_webhooks", {{"repoId", repo()}});
  ASSERT_EQ(listed.size(), 1u);
  // Comparing the whole record also shows that the refused type change altered nothing.
  EXPECT_EQ(listed[0], hook);

  // The row drops the server's reply, so success is a plain null; what was fired is read from the
  // deliveries instead.
  EXPECT_EQ(ok("admin_test_webhook", at), nullptr);
  nlohmann::json sent = deliveries();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "webhook");
  EXPECT_EQ(sent[0]["webhook_id"], id);
  EXPECT_EQ(sent[0]["url"], url);
  EXPECT_EQ(sent[0]["headers"], (nlohmann::json{{"X-Token", "s3cret"}}));

  EXPECT_EQ(ok("admin_delete_webhook", at), nullptr);
  EXPECT_EQ(ok("admin_list_webhooks", {{"repoId", repo()}}), IpcJson::array());
  // Deleting twice is an error, not a silent success, and a deleted webhook can no longer be
  // fired.
  EXPECT_EQ(refused("admin_delete_webhook", at), "Server error: Webhook not found");
  EXPECT_EQ(refused("admin_test_webhook", at), "Server error: Webhook not found");
}

TEST_F(AdminWebhookScenarioTest, RulesChangedOneByKeyAndReset) {
  const IpcJson at = {{"repoId", repo()}};
  const IpcJson defaults = ok("admin_list_rules", at);
  // At least two rules are needed: the first is changed, and the loop below compares the others.
  // With a single rule that loop would check nothing.
  ASSERT_GE(defaults.size(), 2u);
  EXPECT_EQ(defaults[0]["rule_key"], "max_file_size");

  IpcJson changed = ok("admin_update_rule", {{"repoId", repo()},
                                             {"ruleKey", "max_file_size"},
                                             {"enabled", false},
                                             {"severity", "error"},
                                             {"config", {{"max_bytes", 10}}}});
  // The same id means that the rule was changed in place, not replaced by a new one.
  EXPECT_EQ(changed["id"], defaults[0]["id"]);
  EXPECT_EQ(changed["config"], (IpcJson{{"max_bytes", 10}}));
  IpcJson now = ok("admin_list_rules", at);
  EXPECT_EQ(now[0], changed);
  for (std::size_t i = 1; i < defaults.size(); ++i)
    EXPECT_EQ(now[i], defaults[i]) << i;

  // A null config is stored here and replaces {"max_bytes": 10}, unlike a webhook's null headers
  // or template, which leave the old value alone.
  changed = ok("admin_update_rule", {{"repoId", repo()},
                                     {"ruleKey", "max_file_size"},
                                     {"enabled", true},
                                     {"severity", "info"},
                                     {"config", nullptr}});
  EXPECT_TRUE(changed["config"].is_null());
  EXPECT_EQ(refused("admin_update_rule", {{"repoId", repo()},
                                          {"ruleKey", "no such rule"},
                                          {"enabled", true},
                                          {"severity", "info"},
                                          {"config", nullptr}}),
            "Server error: Rule not found");

  IpcJson reset = ok("admin_reset_rules", at);
  ASSERT_EQ(reset.size(), defaults.size());
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(i);
    // Compares these six fields by name instead of whole records, so a difference in any other
    // field a rule may carry does not fail the test.
    for (const char* key : {"id", "rule_key", "enabled", "severity", "config", "description"})
      EXPECT_EQ(reset[i][key], defaults[i][key]) << key;
  }
  EXPECT_EQ(ok("admin_list_rules", at), reset);
}

TEST_F(AdminWebhookScenarioTest, TemplatesAreReadByAMemberWithoutAnAdministrationRole) {
  // The first template leaves out "required", so the answer below also shows that it is read as
  // false.
  control("POST", "/__test/templates",
          {{"repository_id", repo()},
           {"templates",
            {{{"name", "Fix"}, {"template", "fix: {{summary}}"}},
             {{"name", "Art"}, {"template", "art: "}, {"required", true}}}}});
  const std::string bob = sign_in("bob");
  AppState state;
  // Builds a second signed-in user beside the fixture's administrator: the session holds bob's own
  // token, and activating its key makes the new dispatcher act for him.
  state.activate_session(state.store_session(
      server_->url(), SessionUser{"2", "bob", std::nullopt, "artist", false}, bob));
  state.client = client_->http();
  Dispatcher as_bob(build_command_table(),
                    CommandContext{make_shared_state(std::move(state)), {}, &runtime_});

  FrameAnswer templates = call_on(as_bob, "admin_get_templates", {{"repoId", repo()}});
  ASSERT_TRUE(templates.ok) << templates.text;
  // Compared as exact text, which fixes the order of the keys as well as their values.
  EXPECT_EQ(templates.text, R"([{"name":"Fix","template":"fix: {{summary}}","required":false},)"
                            R"({"name":"Art","template":"art: ","required":true}])");
  // The same session is refused the rules, so the templates were not readable merely because bob
  // had gained wider rights.
  FrameAnswer rules = call_on(as_bob, "admin_list_rules", {{"repoId", repo()}});
  EXPECT_EQ(rules.text, R"({"code":"SERVER_ERROR","error":"Server error: Admin role required"})");
}

}  // namespace
}  // namespace quarvane::desktop
