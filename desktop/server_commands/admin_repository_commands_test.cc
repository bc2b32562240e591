// The administration commands of notifications, webhooks, validation rules
// and templates, repositories and reports through the program's command
// table: what each row sends (method, exact target, body and its type),
// what it answers when the reply has no data, the replies of the edges and
// the arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <set>

#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Drives the commands of five families through the dispatcher against a server whose replies are
// scripted, and then reads back the requests that server received. The usual path of a test is
// reply() to set the answer, call() to run the command, and requests() to see what was sent; one
// request per call is expected, or none when an argument is refused. Expected texts are compared
// exactly, so key order, encoding and the difference between a missing key and a null one all
// count. The row lists themselves are also used, to check that no command goes untested.
const std::string kInResponse =
    R"({"code":"SERVER_ERROR","error":"Server error: No data in response"})";
// The error of rows that set no text of their own for a reply without data, such as the report
// rows; those with kAdminNoData answer kInResponse instead.
const std::string kReturned = R"({"code":"SERVER_ERROR","error":"Server error: No data returned"})";

// Gathers the rows of the five families under test straight from the functions that build them, so
// that a row added there is seen here without editing a list.
std::vector<ServerCommand> admin_repository_family_rows() {
  std::vector<ServerCommand> rows;
  for (auto family :
       {admin_notification_command_rows, admin_webhook_command_rows, admin_rule_command_rows,
        admin_repository_command_rows, admin_report_command_rows}) {
    // The vector a family returns is a temporary that lives until the loop ends and is then
    // dropped, so its rows may be moved out.
    for (ServerCommand& row : family())
      rows.push_back(std::move(row));
  }
  return rows;
}

// Ana is a project administrator here, not a full one, and the commands still have to reach the
// server.
class AdminRepositoryCommandsTest : public ServerCommandsTest {
 public:
  // Set in the constructor so that it is in place before the base SetUp runs.
  AdminRepositoryCommandsTest() { ana_role_ = "project_admin"; }
};

// Each case pins the request a command makes and its answer to a reply that succeeds but holds no
// data. The same command appears several times where a missing, a null and an empty argument lead
// to different requests.
TEST_F(AdminRepositoryCommandsTest, WhatEachCommandSendsAndAnswersWithoutData) {
  struct Case {
    const char* command;
    // A key that is missing and a key that is null are written as separate cases, because the test
    // has to show that both are treated alike where the argument is optional.
    IpcJson args;
    const char* method;
    // The path and query as sent, with their encoding. A rule key of a b/c?d becomes a%20b%2Fc%3Fd
    // and so stays one segment, two dots become %2E%2E so that they cannot be taken for the parent
    // folder, and é becomes its two UTF-8 bytes, %C3%A9.
    std::string target;
    std::string body;     // exact text; empty: no body and no Content-Type
    std::string no_data;  // the answer to {"success":true}
  };
  // Commands without arguments are called with an empty object, not with null.
  const IpcJson none = IpcJson::object();
  // Bodies are written with their keys in alphabetical order, as they are sent. Full bodies keep a
  // null for what was not given, as in the description of a new repository, while updates drop it,
  // and an update given nothing still sends an empty object. For webhook creation, missing or null
  // headers become an empty object, but other JSON values pass through as they are.
  const Case cases[] = {
      // notifications: the one key always, null switching it off
      {"admin_get_notifications",
       {{"repoId", 3}},
       "GET",
       "/api/admin/repositories/3/notifications",
       "",
       kInResponse},
      {"admin_update_notifications",
       {{"repoId", 3}},
       "PUT",
       "/api/admin/repositories/3/notifications",
       R"({"discord_webhook_url":null})",
       kInResponse},
      {"admin_update_notifications",
       {{"repoId", 3}, {"discordWebhookUrl", nullptr}},
       "PUT",
       "/api/admin/repositories/3/notifications",
       R"({"discord_webhook_url":null})",
       kInResponse},
      {"admin_update_notifications",
       {{"repoId", 3}, {"discordWebhookUrl", ""}},
       "PUT",
       "/api/admin/repositories/3/notifications",
       R"({"discord_webhook_url":""})",
       kInResponse},
      {"admin_update_notifications",
       {{"repoId", 3}, {"discordWebhookUrl", " https://discord.test/api/webhooks/1/t0k "}},
       "PUT",
       "/api/admin/repositories/3/notifications",
       R"({"discord_webhook_url":" https://discord.test/api/webhooks/1/t0k "})",
       kInResponse},
      {"admin_test_discord_webhook",
       {{"repoId", 3}},
       "POST",
       "/api/admin/repositories/3/notifications/test",
       "",
       kInResponse},
      // webhooks
      {"admin_list_webhooks",
       {{"repoId", 3}},
       "GET",
       "/api/admin/repositories/3/webhooks",
       "",
       "[]"},
      {"admin_create_webhook",
       {{"repoId", 3},
        {"name", "ci"},
        {"url", "u"},
        {"webhookType", "x"},
        {"events", IpcJson::array()}},
       "POST",
       "/api/admin/repositories/3/webhooks",
       R"({"events":[],"headers":{},"name":"ci","template":null,"url":"u","webhook_type":"x"})",
       kReturned},
      {"admin_create_webhook",
       {{"repoId", 3},
        {"name", "ci"},
        {"url", "https://h.test/x?token=s"},
        {"webhookType", "custom"},
        {"events", {"checkin", "checkout"}},
        {"headers", nullptr},
        {"template", "{{message}}"}},
       "POST",
       "/api/admin/repositories/3/webhooks",
       R"({"events":["checkin","checkout"],"headers":{},"name":"ci","template":"{{message}}","url":"https://h.test/x?token=s","webhook_type":"custom"})",
       kReturned},
      {"admin_create_webhook",
       {{"repoId", 3},
        {"name", ""},
        {"url", ""},
        {"webhookType", ""},
        {"events", {"e"}},
        {"headers", {"a", 1}},
        {"template", {{"content", {1, true}}}}},
       "POST",
       "/api/admin/repositories/3/webhooks",
       R"({"events":["e"],"headers":["a",1],"name":"","template":{"content":[1,true]},"url":"","webhook_type":""})",
       kReturned},
      {"admin_create_webhook",
       {{"repoId", 3},
        {"name", "n"},
        {"url", "u"},
        {"webhookType", "t"},
        {"events", IpcJson::array()},
        {"headers", "text"}},
       "POST",
       "/api/admin/repositories/3/webhooks",
       R"({"events":[],"headers":"text","name":"n","template":null,"url":"u","webhook_type":"t"})",
       kReturned},
      // an update sends only what it was given; null counts as not given
      {"admin_update_webhook",
       {{"repoId", 3}, {"webhookId", 8}},
       "PUT",
       "/api/admin/repositories/3/webhooks/8",
       "{}",
       kReturned},
      {"admin_update_webhook",
       {{"repoId", 3}, {"webhookId", 8}, {"enabled", false}},
       "PUT",
       "/api/admin/repositories/3/webhooks/8",
       R"({"enabled":false})",
       kReturned},
      {"admin_update_webhook",
       {{"repoId", 3},
        {"webhookId", 8},
        {"webhookType", "custom"},
        {"events", {"checkin", "checkout"}},
        {"headers", nullptr},
        {"template", nullptr},
        {"name", nullptr}},
       "PUT",
       "/api/admin/repositories/3/webhooks/8",
       R"({"events":["checkin","checkout"],"webhook_type":"custom"})",
       kReturned},
      {"admin_update_webhook",
       {{"repoId", 3}, {"webhookId", 8}, {"headers", nullptr}, {"enabled", true}},
       "PUT",
       "/api/admin/repositories/3/webhooks/8",
       R"({"enabled":true})",
       kReturned},
      {"admin_update_webhook",
       {{"repoId", 3},
        {"webhookId", 8},
        {"template", {{"content", "{{username}}"}}},
        {"headers", {{"Authorization", "Bearer s"}}},
        {"url", "https://h.test/y"},
        {"name", "n"}},
       "PUT",
       "/api/admin/repositories/3/webhooks/8",
       R"({"headers":{"Authorization":"Bearer s"},"name":"n","template":{"content":"{{username}}"},"url":"https://h.test/y"})",
       kReturned},
      {"admin_delete_webhook",
       {{"repoId", 3}, {"webhookId", 8}},
       "DELETE",
       "/api/admin/repositories/3/webhooks/8",
       "",
       "null"},
      {"admin_test_webhook",
       {{"repoId", 3}, {"webhookId", 8}},
       "POST",
       "/api/admin/repositories/3/webhooks/8/test",
       "",
       "null"},
      // rules: all three settings, the key one encoded segment
      {"admin_list_rules", {{"repoId", 4}}, "GET", "/api/admin/repositories/4/rules", "", "[]"},
      {"admin_reset_rules",
       {{"repoId", 4}},
       "POST",
       "/api/admin/repositories/4/rules/reset",
       "",
       "[]"},
      {"admin_update_rule",
       {{"repoId", 4},
        {"ruleKey", "max_file_size"},
        {"enabled", true},
        {"severity", "warning"},
        {"config", {{"max_bytes", 5}}}},
       "PUT",
       "/api/admin/repositories/4/rules/max_file_size",
       R"({"config":{"max_bytes":5},"enabled":true,"severity":"warning"})",
       kInResponse},
      {"admin_update_rule",
       {{"repoId", 4},
        {"ruleKey", "a b/c?d"},
        {"enabled", false},
        {"severity", ""},
        {"config", nullptr}},
       "PUT",
       "/api/admin/repositories/4/rules/a%20b%2Fc%3Fd",
       R"({"config":null,"enabled":false,"severity":""})",
       kInResponse},
      {"admin_update_rule",
       {{"repoId", 4}, {"ruleKey", ".."}, {"enabled", true}, {"severity", "s"}, {"config", "{}"}},
       "PUT",
       "/api/admin/repositories/4/rules/%2E%2E",
       R"({"config":"{}","enabled":true,"severity":"s"})",
       kInResponse},
      {"admin_get_templates", {{"repoId", 4}}, "GET", "/api/files/4/templates", "", "[]"},
      // repositories
      {"admin_list_repositories", none, "GET", "/api/repositories?include_inactive=true", "", "[]"},
      {"admin_list_repositories",
       {{"includeInactive", nullptr}},
       "GET",
       "/api/repositories?include_inactive=true",
       "",
       "[]"},
      {"admin_list_repositories",
       {{"includeInactive", true}},
       "GET",
       "/api/repositories?include_inactive=true",
       "",
       "[]"},
      {"admin_list_repositories",
       {{"includeInactive", false}},
       "GET",
       "/api/repositories",
       "",
       "[]"},
      {"admin_create_repository",
       {{"name", "Art"}},
       "POST",
       "/api/repositories",
       R"({"description":null,"name":"Art"})",
       kInResponse},
      {"admin_create_repository",
       {{"name", ""}, {"description", "d"}},
       "POST",
       "/api/repositories",
       R"({"description":"d","name":""})",
       kInResponse},
      {"admin_update_repository", {{"repoId", 7}}, "PUT", "/api/repositories/7", "{}", kInResponse},
      {"admin_update_repository",
       {{"repoId", 7}, {"description", ""}},
       "PUT",
       "/api/repositories/7",
       R"({"description":""})",
       kInResponse},
      {"admin_update_repository",
       {{"repoId", 7}, {"name", "N"}, {"description", nullptr}},
       "PUT",
       "/api/repositories/7",
       R"({"name":"N"})",
       kInResponse},
      {"admin_delete_repository", {{"repoId", 7}}, "DELETE", "/api/repositories/7", "", "null"},
      {"admin_restore_repository",
       {{"repoId", 7}},
       "POST",
       "/api/repositories/7/restore",
       "",
       kInResponse},
      {"admin_list_repository_files",
       {{"repoId", 7}},
       "GET",
       "/api/admin/repositories/7/files?include_deleted=false",
       "",
       "[]"},
      {"admin_list_repository_files",
       {{"repoId", 7}, {"includeDeleted", true}, {"path", "Content/Maps/Level 1.umap"}},
       "GET",
       "/api/admin/repositories/7/files?include_deleted=true&path=Content%2FMaps%2FLevel%201.umap",
       "",
       "[]"},
      {"admin_list_repository_files",
       {{"repoId", 7}, {"path", ""}, {"includeDeleted", nullptr}},
       "GET",
       "/api/admin/repositories/7/files?include_deleted=false&path=",
       "",
       "[]"},
      {"admin_list_repository_files",
       {{"repoId", 7}, {"path", "Az09-._~é&="}},
       "GET",
       "/api/admin/repositories/7/files?include_deleted=false&path=Az09-._~%C3%A9%26%3D",
       "",
       "[]"},
      {"admin_get_stats", none, "GET", "/api/admin/stats", "", kInResponse},
      // reports: the bounds encoded, `from` first
      {"admin_get_lead_dashboard",
       {{"repoId", 12}},
       "GET",
       "/api/admin/repositories/12/dashboard",
       "",
       kReturned},
      {"admin_get_storage_metrics",
       {{"repoId", 12}},
       "GET",
       "/api/admin/repositories/12/storage",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}},
       "GET",
       "/api/admin/repositories/3/reports/activity",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}, {"from", nullptr}, {"to", nullptr}},
       "GET",
       "/api/admin/repositories/3/reports/activity",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}, {"to", "2025-02-01"}},
       "GET",
       "/api/admin/repositories/3/reports/activity?to=2025-02-01",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}, {"to", "2025-01-31"}, {"from", "2025-01-01"}},
       "GET",
       "/api/admin/repositories/3/reports/activity?from=2025-01-01&to=2025-01-31",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}, {"from", ""}},
       "GET",
       "/api/admin/repositories/3/reports/activity?from=",
       "",
       kReturned},
      {"admin_get_activity_report",
       {{"repoId", 3}, {"from", "2025-01-01T00:00:00+01:00"}, {"to", "x&user=1#y"}},
       "GET",
       "/api/admin/repositories/3/reports/activity"
       "?from=2025-01-01T00%3A00%3A00%2B01%3A00&to=x%26user%3D1%23y",
       "",
       kReturned},
  };
  // Command names met in the cases, compared with the families' rows after the loop.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    // Many cases share a command, so the trace shows the arguments as well.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    covered.insert(c.command);
    // Answers any route, so a wrong target shows up in the comparison below and not as a missing
    // reply.
    reply("**", 200, R"({"success":true})");
    FrameAnswer answer = call(c.command, c.args);
    // With no data in the reply, a list command answers an empty list, a command without a result
    // answers null, and one that needs a record answers its error.
    EXPECT_EQ(answer.text, c.no_data);
    // Reading the requests also clears them, so that the next case again finds just its own.
    // ASSERT protects the accesses to the first element; a failure here ends the test with the
    // remaining cases not run.
    std::vector<nlohmann::json> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], c.method);
    EXPECT_EQ(sent[0]["target"], c.target);
    EXPECT_EQ(sent[0]["body"], c.body);
    // Header names are looked up in lower case, and a missing header reads as an empty text.
    const nlohmann::json& headers = sent[0]["headers"];
    EXPECT_EQ(headers.value("authorization", ""), "Bearer " + token_);
    // An empty expected body also demands that no Content-Type is sent. The body {} of an update
    // without changes is not empty in this sense and still needs application/json.
    EXPECT_EQ(headers.value("content-type", ""), c.body.empty() ? "" : "application/json");
  }
  // A row without a case fails here by name, so a new command in these families needs at least one
  // entry above.
  for (const ServerCommand& row : admin_repository_family_rows())
    EXPECT_TRUE(covered.contains(std::string(row.name))) << row.name;
}

// Replies the edges single out: a text where a text is expected or not, data
// dropped whatever it is, records with optional keys left out, opaque
// counters passed on, a number where a list is expected.
TEST_F(AdminRepositoryCommandsTest, RepliesOfTheEdges) {
  struct Case {
    const char* command;
    IpcJson args;
    // Method and path without the query: the file list is matched by its path alone although it
    // sends include_deleted.
    std::string route;
    // The whole reply body; the status is 200 in each case, so a failure can come from the content
    // alone.
    std::string reply;
    std::string answer;  // exact text, or the error code alone when it fails
  };
  const IpcJson repo = {{"repoId", 3}};
  // Arguments for the commands that address one webhook, which is why their routes contain
  // webhooks/8.
  const IpcJson hook = {{"repoId", 3}, {"webhookId", 8}};
  const std::string base = "/api/admin/repositories/3";
  // Unknown keys such as extra and sixth are dropped, and optional ones left out come back as
  // null, or as false for a template's required flag. A missing required key or a value of the
  // wrong type fails the whole reply: counters without storage give NETWORK_ERROR, yet a null
  // locks counter is passed on. The webhook test ignores its data, be it text or object, but a
  // reply that is a bare array still fails, and deletion does not accept an object as data.
  const Case cases[] = {
      {"admin_test_discord_webhook", repo, "POST " + base + "/notifications/test",
       R"({"success":true,"data":"Sent \"ok\""})", R"("Sent \"ok\"")"},
      {"admin_test_discord_webhook", repo, "POST " + base + "/notifications/test",
       R"({"success":true,"data":null})", kInResponse},
      {"admin_test_discord_webhook", repo, "POST " + base + "/notifications/test",
       R"({"success":true,"data":5})", "NETWORK_ERROR"},
      {"admin_test_discord_webhook", repo, "POST " + base + "/notifications/test",
       R"({"success":true,"data":{}})", "NETWORK_ERROR"},
      {"admin_update_notifications", repo, "PUT " + base + "/notifications",
       R"({"success":true,"data":{"repository_id":3}})",
       R"({"repository_id":3,"discord_webhook_url":null})"},
      {"admin_get_notifications", repo, "GET " + base + "/notifications",
       R"({"success":true,"data":{"repository_id":3,"discord_webhook_url":null,"extra":1}})",
       R"({"repository_id":3,"discord_webhook_url":null})"},
      {"admin_list_rules", repo, "GET " + base + "/rules", R"({"success":true,"data":null})", "[]"},
      {"admin_reset_rules", repo, "POST " + base + "/rules/reset", R"({"success":true})", "[]"},
      {"admin_update_rule",
       {{"repoId", 3},
        {"ruleKey", "k"},
        {"enabled", true},
        {"severity", "info"},
        {"config", nullptr}},
       "PUT " + base + "/rules/k",
       R"({"success":true,"data":{"id":1,"repository_id":3,"rule_key":"k","enabled":true,"severity":"info","config":null,"description":"d","created_at":"c","updated_at":"u"}})",
       R"({"id":1,"repository_id":3,"rule_key":"k","enabled":true,"severity":"info","config":null,"description":"d","created_at":"c","updated_at":"u"})"},
      {"admin_list_webhooks", repo, "GET " + base + "/webhooks", R"({"success":true,"data":null})",
       "[]"},
      {"admin_create_webhook",
       {{"repoId", 3},
        {"name", "n"},
        {"url", "u"},
        {"webhookType", "t"},
        {"events", IpcJson::array()}},
       "POST " + base + "/webhooks",
       R"({"success":true,"data":null})",
       kReturned},
      {"admin_test_webhook", hook, "POST " + base + "/webhooks/8/test",
       R"({"success":true,"data":"delivered"})", "null"},
      {"admin_test_webhook", hook, "POST " + base + "/webhooks/8/test",
       R"({"success":true,"data":{"status":[1,{"a":null}]}})", "null"},
      {"admin_test_webhook", hook, "POST " + base + "/webhooks/8/test", R"([1])", "NETWORK_ERROR"},
      {"admin_delete_webhook", hook, "DELETE " + base + "/webhooks/8",
       R"({"success":true,"data":{}})", "NETWORK_ERROR"},
      {"admin_get_templates",
       {{"repoId", 3}},
       "GET /api/files/3/templates",
       R"({"success":true,"data":[{"name":"Fix","template":"fix: "},{"name":"R","template":"","required":true}]})",
       R"([{"name":"Fix","template":"fix: ","required":false},{"name":"R","template":"","required":true}])"},
      {"admin_get_stats", IpcJson::object(), "GET /api/admin/stats",
       R"({"success":true,"data":{"users":{"total":2,"new":{"x":[1]}},"repositories":3,"files":"f","locks":null,"storage":[],"sixth":1}})",
       R"({"users":{"new":{"x":[1]},"total":2},"repositories":3,"files":"f","locks":null,"storage":[]})"},
      {"admin_get_stats", IpcJson::object(), "GET /api/admin/stats",
       R"({"success":true,"data":{"users":{},"repositories":{},"files":{},"locks":{}}})",
       "NETWORK_ERROR"},
      {"admin_create_repository",
       {{"name", "Art"}},
       "POST /api/repositories",
       R"({"success":true,"data":null})",
       kInResponse},
      {"admin_restore_repository",
       {{"repoId", 7}},
       "POST /api/repositories/7/restore",
       R"({"success":true,"data":{"id":7,"name":"n","storage_path":"s","is_active":true,"created_at":"c","updated_at":"u"}})",
       R"({"id":7,"name":"n","description":null,"storage_path":"s","is_active":true,"created_at":"c","updated_at":"u"})"},
      {"admin_list_repository_files",
       {{"repoId", 7}},
       "GET /api/admin/repositories/7/files",
       R"({"success":true,"data":[{"id":1,"path":"a","file_size":0,"is_deleted":true,"created_at":"c","updated_at":"u"}]})",
       R"([{"id":1,"path":"a","current_revision":null,"file_size":0,"is_deleted":true,"created_at":"c","updated_at":"u"}])"},
      {"admin_get_lead_dashboard", repo, "GET " + base + "/dashboard",
       R"({"success":true,"data":{"wip_count":1,"commits_this_week":2,"active_users":3,"member_count":4,"active_locks":5,"per_user":[]}})",
       R"({"wip_count":1,"commits_this_week":2,"active_users":3,"member_count":4,"active_locks":5,"per_user":[]})"},
      {"admin_get_lead_dashboard", repo, "GET " + base + "/dashboard",
       R"({"success":true,"data":{"wip_count":1,"commits_this_week":2,"active_users":[],"member_count":4,"active_locks":5,"per_user":[]}})",
       "NETWORK_ERROR"},
      {"admin_get_storage_metrics", repo, "GET " + base + "/storage",
       R"({"success":true,"data":{"total_size_bytes":1,"compressed_size_bytes":1,"dedup_ratio":"2","total_files":1,"total_revisions":1,"total_chunks":1,"largest_files":[],"growth_trend":[]}})",
       "NETWORK_ERROR"},
      {"admin_get_activity_report", repo, "GET " + base + "/reports/activity",
       R"({"success":true,"data":null})", kReturned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.reply);
    reply(c.route, 200, c.reply);
    FrameAnswer answer = call(c.command, c.args);
    // The first character of the expected text decides how it is compared. A JSON text, which
    // includes the two complete error objects, must match in full; a bare code such as
    // NETWORK_ERROR is checked against the code key only, leaving the message open.
    if (c.answer.starts_with("{") || c.answer.starts_with("[") || c.answer.starts_with("\"") ||
        c.answer == "null")
      EXPECT_EQ(answer.text, c.answer);
    else
      EXPECT_EQ(answer.body.value("code", ""), c.answer) << answer.text;
    // A reply that cannot be read must not lead to a second request. The call also empties the
    // record for the next case.
    EXPECT_EQ(requests().size(), 1u);
  }
}

// A null template is a template not given: the update leaves the key out,
// so the stored template stays.
TEST_F(AdminRepositoryCommandsTest, ANullTemplateIsLeftOutOfAWebhookUpdate) {
  // The reply has no data, so the command itself answers an error; that is why its result is
  // discarded and only the request is examined.
  reply("PUT /api/admin/repositories/3/webhooks/8", 200, R"({"success":true})");
  (void)call("admin_update_webhook",
             {{"repoId", 3}, {"webhookId", 8}, {"template", nullptr}, {"name", "n"}});
  auto sent = requests();
  // Stops the test if nothing was sent, as the next line reads the first request.
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the full text shows that the template key is absent, not merely null, and that the
  // name next to it is still sent.
  EXPECT_EQ(sent[0]["body"], R"({"name":"n"})");
}

// A repository the server says it did not make is not reported made, even
// when the reply carries one.
TEST_F(AdminRepositoryCommandsTest, ACreationTheServerReportsFailedFails) {
  // The data here is a complete repository record under status 200, so it would read without
  // error; the success flag alone has to turn the creation into a failure.
  reply(
      "POST /api/repositories", 200,
      R"({"success":false,"error":"Repository name taken","data":{"id":7,"name":"Art","storage_path":"s","is_active":true,"created_at":"c","updated_at":"u"}})");
  FrameAnswer answer = call("admin_create_repository", {{"name", "Art"}});
  EXPECT_FALSE(answer.ok) << answer.text;
  // The failure must count as the server's refusal and not as an unreadable reply, which would
  // give NETWORK_ERROR.
  EXPECT_EQ(answer.body.value("code", ""), "SERVER_ERROR") << answer.text;
  // Searches inside the answer because the server's message is only one part of the error object.
  EXPECT_NE(answer.text.find("Repository name taken"), std::string::npos) << answer.text;
}

// A ratio sent as an integer is a ratio all the same.
TEST_F(AdminRepositoryCommandsTest, AnIntegerDeduplicationRatioIsANumber) {
  // The ratio is written as 2 without a fraction, while the neighbouring test has the text "2"
  // refused: any JSON number will do, a string will not.
  reply(
      "GET /api/admin/repositories/3/storage", 200,
      R"({"success":true,"data":{"total_size_bytes":10,"compressed_size_bytes":4,"dedup_ratio":2,"total_files":1,"total_revisions":2,"total_chunks":3,"largest_files":[{"path":"a","size_bytes":10,"revision_count":2}],"growth_trend":[{"date":"2025-01-01","cumulative_size":10,"revision_count":2}]}})");
  FrameAnswer answer = call("admin_get_storage_metrics", {{"repoId", 3}});
  // The checks below index into the body, which makes sense only for a successful answer.
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.body["dedup_ratio"], 2.0);
  // The comparison above would also hold for an integer 2, since JSON numbers compare by value;
  // this line makes sure that the ratio leaves as a floating-point number.
  EXPECT_TRUE(answer.body["dedup_ratio"].is_number_float()) << answer.text;
  EXPECT_EQ(answer.body["largest_files"][0]["path"], "a");
}

// Arguments are checked against the row's declarations before a request is built, so a wrong call
// must leave no trace on the server. The cases cover missing arguments, null for a required one
// and values of the wrong type.
TEST_F(AdminRepositoryCommandsTest, ArgumentRefusalsSendNothing) {
  struct Case {
    const char* command;
    IpcJson args;
    const char* key;  // the argument the refusal names
  };
  // Nothing is converted: the text "3" is no id, "true" is no flag, 1 is no flag either, and
  // 20250101 is no text. List elements are checked too, so one number among the events refuses the
  // whole list. The rule's config may be null, as an earlier test shows, but it may not be left
  // out.
  const Case cases[] = {
      {"admin_create_webhook",
       {{"repoId", 3}, {"name", "n"}, {"url", "u"}, {"webhookType", "t"}},
       "events"},
      {"admin_create_webhook",
       {{"repoId", 3}, {"name", "n"}, {"url", "u"}, {"webhookType", "t"}, {"events", "checkin"}},
       "events"},
      {"admin_update_webhook",
       {{"repoId", 3}, {"webhookId", 8}, {"events", {"checkin", 1}}},
       "events"},
      {"admin_update_webhook", {{"repoId", 3}, {"webhookId", 8}, {"enabled", "true"}}, "enabled"},
      {"admin_update_rule",
       {{"repoId", 3}, {"ruleKey", "k"}, {"enabled", true}, {"severity", "info"}},
       "config"},
      {"admin_update_rule",
       {{"repoId", 3}, {"ruleKey", "k"}, {"enabled", "true"}, {"severity", "info"}, {"config", 1}},
       "enabled"},
      {"admin_update_rule",
       {{"repoId", 3}, {"ruleKey", nullptr}, {"enabled", true}, {"severity", "i"}, {"config", 1}},
       "ruleKey"},
      {"admin_get_activity_report", {{"repoId", "3"}}, "repoId"},
      {"admin_get_activity_report", {{"repoId", 3}, {"from", 20250101}}, "from"},
      {"admin_list_repositories", {{"includeInactive", "false"}}, "includeInactive"},
      {"admin_list_repository_files", {{"repoId", 7}, {"includeDeleted", 1}}, "includeDeleted"},
      {"admin_create_repository", {{"description", "d"}}, "name"},
      {"admin_update_notifications",
       {{"repoId", 3}, {"discordWebhookUrl", 1}},
       "discordWebhookUrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    FrameAnswer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // A refused argument answers with a plain JSON string, not with an object holding a code as
    // server errors do. Without this check, get would throw on any other type.
    ASSERT_TRUE(answer.body.is_string()) << answer.text;
    // Only the beginning is fixed, with the argument and the command it belongs to; the reason
    // that follows may vary. For a repository created without a name it has to name the argument
    // name and the command admin_create_repository.
    EXPECT_TRUE(answer.body.get<std::string>().starts_with(std::string("invalid args `") + c.key +
                                                           "` for command `" + c.command + "`"))
        << answer.text;
    // No reply is scripted in this test, as no request may arrive.
    EXPECT_TRUE(requests().empty());
  }
}

// Looks the commands up by their literal names in the table the program builds, so a family that
// is not joined to the table, or a renamed command, is noticed.
TEST_F(AdminRepositoryCommandsTest, EveryCommandOfTheFamiliesIsRegistered) {
  // This is the complete table, whereas the helper used at the end calls the families directly; a
  // row can exist in a family and still be missing here.
  const CommandTable table = build_command_table();
  for (const char* name :
       {"admin_get_notifications",  "admin_update_notifications", "admin_test_discord_webhook",
        "admin_list_webhooks",      "admin_create_webhook",       "admin_update_webhook",
        "admin_delete_webhook",     "admin_test_webhook",         "admin_list_rules",
        "admin_reset_rules",        "admin_update_rule",          "admin_get_templates",
        "admin_list_repositories",  "admin_create_repository",    "admin_update_repository",
        "admin_delete_repository",  "admin_restore_repository",   "admin_list_repository_files",
        "admin_get_stats",          "admin_get_lead_dashboard",   "admin_get_storage_metrics",
        "admin_get_activity_report"})
    EXPECT_TRUE(table.contains(name)) << name;
  // The 22 names above are the full set: three for notifications, five for webhooks, four for
  // rules and templates, seven for repositories and three for reports. A row added to a family
  // changes the count and calls for its name in the list.
  EXPECT_EQ(admin_repository_family_rows().size(), 22u);
}

}  // namespace
}  // namespace quarvane::desktop
