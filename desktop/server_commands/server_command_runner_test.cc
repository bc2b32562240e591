// The row frame through a command table against the test server: each result
// kind against canned replies, the failed statuses, a dropped connection,
// argument refusals that send nothing, and the signed-out gate.
#include "desktop/server_commands/server_command_runner.h"

#include <gtest/gtest.h>

#include "desktop/server_commands/collaboration_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"
#include "records/task_records.h"

namespace quarvane::desktop {
namespace {

// A small record to read `data` as.
struct Probe {
  // Not optional, so `data` of {} is a decode failure and not a record with id 0.
  std::int64_t id = 0;
  // May be missing from the reply, and is then written out as null.
  std::optional<std::string> note;
};
// The answer is written in this field order whatever the order in the reply, and members not
// listed here, such as "x" in the first case, are dropped.
QUARVANE_JSON_RECORD(Probe, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(note));

// All the probes share this method and path, so one canned reply serves whichever of them is
// called.
constexpr const char* kRoute = "GET /api/repositories";

// Adds a second dispatcher whose commands differ in their result kind alone. Tests reach it with
// call_on(*probes_, ...), while plain call() goes to the commands the base fixture provides.
class ServerCommandFrameTest : public ServerCommandsTest {
 protected:
  void SetUp() override {
    ServerCommandsTest::SetUp();
    CommandTable table;
    // The fields not named keep their defaults: GET, the client gate, no arguments, no body and
    // the "No data returned" text.
    auto probe = [](std::string_view name, ResultSpec result) {
      return ServerCommand{.name = name, .path = "/api/repositories", .result = result};
    };
    add_server_commands(
        table, {probe("probe_record", record_of<Probe>()), probe("probe_list", list_of<Probe>()),
                probe("probe_nothing", nothing()), probe("probe_text", text()),
                probe("probe_text_or_empty", text_or_empty()), probe("probe_any", any_json()),
                probe("probe_dropped", dropped())});
    // The probes need a signed-in state of their own, as their rows go through the client gate;
    // without a session they would all answer NOT_AUTHENTICATED.
    AppState state;
    state.activate_session(state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, "user", false}, token_));
    state.client = client_->http();
    probes_ = std::make_unique<Dispatcher>(
        std::move(table), CommandContext{make_shared_state(std::move(state)), {}, &runtime_});
  }

  // Rebuilt for each test. As a member of the derived fixture it is destroyed before the base's
  // members, including the `runtime_` its context points to.
  std::unique_ptr<Dispatcher> probes_;
};

// Answers are compared as text, so the order matters: "code" comes before "error".
std::string error_object(const std::string& code, const std::string& text) {
  return IpcJson{{"code", code}, {"error", text}}.dump();
}

// A marker for the cases below and not a full answer: a case whose `answer` equals it is checked
// by code and by the start of its message.
const std::string kDecodeFailure = "NETWORK_ERROR";

TEST_F(ServerCommandFrameTest, EachResultKindAgainstCannedReplies) {
  struct Case {
    const char* command;
    int status;
    std::string reply;
    bool ok;
    std::string answer;  // the exact reply text; for a decode failure only the code is kept
  };
  // "Server error: " is put before the row's no-data text, here the default one.
  const std::string no_data = error_object("SERVER_ERROR", "Server error: No data returned");
  // Expected when `success` is false and there is no usable message, either because `error` is
  // missing or because it is not a string, as with 5.
  const std::string failed =
      error_object("SERVER_ERROR", "Server error: The server reported a failure (success: false)");
  // Several cases fix the order of the checks. "board locked" arrives together with a valid id 7
  // and still fails, because `success` is judged before `data` is used. A 204 with an empty body
  // fails even for the kind that expects no data, since the envelope itself is required. A missing
  // or repeated `success` is a decode failure, not a reported one.
  const Case cases[] = {
      // record: data present, absent, null, {}, mistyped; success false.
      {"probe_record", 200, R"({"success":true,"data":{"note":"n","id":7,"x":1}})", true,
       R"({"id":7,"note":"n"})"},
      {"probe_record", 200, R"({"success":true,"data":{"id":7}})", true, R"({"id":7,"note":null})"},
      {"probe_record", 200, R"({"success":true})", false, no_data},
      {"probe_record", 200, R"({"success":true,"data":null})", false, no_data},
      {"probe_record", 200, R"({"success":true,"data":{}})", false, kDecodeFailure},
      {"probe_record", 200, R"({"success":true,"data":{"id":"7"}})", false, kDecodeFailure},
      {"probe_record", 200, R"({"success":false,"error":"board locked","data":{"id":7}})", false,
       error_object("SERVER_ERROR", "Server error: board locked")},
      {"probe_record", 200, R"({"success":false,"error":5})", false, failed},
      {"probe_record", 200, R"({"data":{"id":7}})", false, kDecodeFailure},
      {"probe_record", 200, R"({"success":true,"success":true,"data":{"id":7}})", false,
       kDecodeFailure},
      {"probe_record", 200, "", false, kDecodeFailure},
      {"probe_record", 201, R"({"success":true,"data":{"id":1}})", true, R"({"id":1,"note":null})"},
      // list: absent and null are [], order kept, one bad item fails all.
      {"probe_list", 200, R"({"success":true})", true, "[]"},
      {"probe_list", 200, R"({"success":true,"data":null})", true, "[]"},
      {"probe_list", 200, R"({"success":true,"data":[{"id":2},{"id":1}]})", true,
       R"([{"id":2,"note":null},{"id":1,"note":null}])"},
      {"probe_list", 200, R"({"success":true,"data":[{"id":2},{"note":"x"}]})", false,
       kDecodeFailure},
      {"probe_list", 200, R"({"success":false})", false, failed},
      // nothing: only absent or null data.
      {"probe_nothing", 200, R"({"success":true})", true, "null"},
      {"probe_nothing", 200, R"({"success":true,"data":null})", true, "null"},
      {"probe_nothing", 200, R"({"success":true,"data":{}})", false, kDecodeFailure},
      {"probe_nothing", 200, R"({"success":true,"data":0})", false, kDecodeFailure},
      {"probe_nothing", 204, "", false, kDecodeFailure},
      // text, text or "", any JSON, dropped.
      {"probe_text", 200, R"({"success":true,"data":"v1.2"})", true, R"("v1.2")"},
      {"probe_text", 200, R"({"success":true})", false, no_data},
      {"probe_text", 200, R"({"success":true,"data":3})", false, kDecodeFailure},
      {"probe_text_or_empty", 200, R"({"success":true})", true, R"("")"},
      {"probe_text_or_empty", 200, R"({"success":true,"data":"é"})", true, R"("é")"},
      {"probe_any", 200, R"({"success":true,"data":{"b":[1,"x"],"a":null}})", true,
       R"({"a":null,"b":[1,"x"]})"},
      {"probe_any", 200, R"({"success":true,"data":"bare"})", true, R"("bare")"},
      {"probe_any", 200, R"({"success":true,"data":null})", false, no_data},
      {"probe_dropped", 200, R"({"success":true,"data":{"anything":[1,2,{"deep":true}]}})", true,
       "null"},
      {"probe_dropped", 200, R"({"success":true,"data":[1,)", false, kDecodeFailure},
      // failed statuses, whatever the kind.
      {"probe_list", 401, R"({"error":"token expired","code":"X"})", false,
       error_object("NOT_AUTHENTICATED", "Not authenticated")},
      {"probe_list", 403, R"({"error":"not a member"})", false,
       error_object("PERMISSION_DENIED", "Permission denied: not a member")},
      {"probe_record", 404, R"({"error":"Task not found","code":"NOT_FOUND"})", false,
       error_object("SERVER_ERROR", "Server error: Task not found")},
      {"probe_nothing", 429, R"({"error":"slow down"})", false,
       error_object("SERVER_ERROR",
                    "Server error: Too many requests - please wait a moment and retry")},
      {"probe_record", 500, "gateway exploded", false,
       error_object("SERVER_ERROR",
                    "Server error: HTTP 500 Internal Server Error: gateway exploded")},
      {"probe_record", 500, "", false,
       error_object("SERVER_ERROR", "Server error: HTTP 500 Internal Server Error")},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them run through the same assertions.
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.status) + " " + c.reply);
    // Set anew before each call, so each case gets its own status and body.
    reply(kRoute, c.status, c.reply);
    FrameAnswer answer = call_on(*probes_, c.command, IpcJson::object());
    EXPECT_EQ(answer.ok, c.ok);
    // The end of a decode message is the JSON reader's own wording, so the test holds only the
    // code and the fixed prefix.
    if (c.answer == kDecodeFailure) {
      EXPECT_EQ(answer.body["code"], "NETWORK_ERROR") << answer.text;
      EXPECT_TRUE(answer.body["error"].get<std::string>().starts_with(
          "Network error: error decoding response body: "))
          << answer.text;
    } else {
      EXPECT_EQ(answer.text, c.answer);
    }
  }
}

TEST_F(ServerCommandFrameTest, ADroppedConnectionIsANetworkError) {
  // The fault is tied to the probes' route. No status ever arrives, so the error comes from the
  // transport and not from the mapping of failed statuses.
  faults({{"rules", {{{"route", kRoute}, {"fault", "drop"}}}}});
  FrameAnswer answer = call_on(*probes_, "probe_record", IpcJson::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "NETWORK_ERROR") << answer.text;
}

// Runs against the program's real commands, so it also covers the argument kinds that their
// declarations choose.
TEST_F(ServerCommandFrameTest, ArgumentRefusalsSendNothing) {
  struct Case {
    const char* command;
    IpcJson args;
    std::string refusal;  // the bare string, or its start when it ends in "…"
  };
  // The values sit just outside what each argument takes. 5.0 is refused for an integer although
  // it is whole, 2147483648 is 2^31 and so one more than a 32-bit integer holds, and null is
  // refused for the required pathPatterns. As items of `data`, 256, -1 and 1.5 are all refused.
  const Case cases[] = {
      {"get_board", IpcJson::object(),
       "invalid args `repoId` for command `get_board`: command get_board missing required key "
       "repoId"},
      {"get_board", {{"repoId", nullptr}}, "invalid args `repoId` for command `get_board`: …"},
      {"get_board", {{"repoId", 5.0}}, "invalid args `repoId` for command `get_board`: …"},
      {"get_board", {{"repoId", "5"}}, "invalid args `repoId` for command `get_board`: …"},
      {"update_task",
       {{"repoId", 1}, {"taskId", 2}, {"position", 2147483648LL}},
       "invalid args `position` for command `update_task`: …"},
      {"get_timeline",
       {{"repoId", 1}, {"page", 1.5}},
       "invalid args `page` for command `get_timeline`: …"},
      {"list_notifications",
       {{"limit", "10"}},
       "invalid args `limit` for command `list_notifications`: …"},
      {"create_distribution_link",
       {{"sourceRepoId", 1}, {"targetRepoId", 2}, {"pathPatterns", nullptr}},
       "invalid args `pathPatterns` for command `create_distribution_link`: …"},
      {"create_task",
       {{"repoId", 1}},
       "invalid args `title` for command `create_task`: command create_task missing required key "
       "title"},
      {"upload_task_attachment",
       {{"repoId", 1}, {"taskId", 2}, {"filename", "a"}, {"mime", "b"}, {"data", {1, 256}}},
       "invalid args `data` for command `upload_task_attachment`: …"},
      {"upload_task_attachment",
       {{"repoId", 1}, {"taskId", 2}, {"filename", "a"}, {"mime", "b"}, {"data", {-1}}},
       "invalid args `data` for command `upload_task_attachment`: …"},
      {"upload_task_attachment",
       {{"repoId", 1}, {"taskId", 2}, {"filename", "a"}, {"mime", "b"}, {"data", {1.5}}},
       "invalid args `data` for command `upload_task_attachment`: …"},
      {"get_attachment_content",
       {{"repoId", 1}},
       "invalid args `attId` for command `get_attachment_content`: command "
       "get_attachment_content missing required key attId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    FrameAnswer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // A refusal is a bare JSON string and not an object with a code. The check has to stop the
    // test here, because the next line reads the body as a string.
    ASSERT_TRUE(answer.body.is_string()) << answer.text;
    std::string refusal = answer.body.get<std::string>();
    // The ellipsis takes three bytes in UTF-8, which is why 3 is taken off the size below to get
    // the expected start.
    if (c.refusal.ends_with("…")) {
      EXPECT_TRUE(refusal.starts_with(c.refusal.substr(0, c.refusal.size() - 3))) << refusal;
      // Strictly longer than the fixed start, so a refusal that gives no reason fails.
      EXPECT_GT(refusal.size(), c.refusal.size() - 3) << refusal;  // the reader's reason
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
  // Checked once after the loop, so it covers every case: one request from any of them would fail
  // it.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ServerCommandFrameTest, NullIsAbsentAndKindsTakeTheirWholeRange) {
  reply("GET /api/files/*/timeline", 200, R"({"success":true,"data":null})", 2);
  // The order in which the two calls run is not fixed by the language. It does not matter, because
  // both must produce the same target.
  EXPECT_EQ(call("get_timeline", {{"repoId", 7}, {"user", nullptr}, {"pageSize", nullptr}}).text,
            call("get_timeline", {{"repoId", 7}}).text);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The null `user` leaves no part in the query, while the absent page and the null pageSize fall
  // back to 1 and 20.
  EXPECT_EQ(sent[0]["target"], "/api/files/7/timeline?page=1&page_size=20");
  EXPECT_EQ(sent[1]["target"], sent[0]["target"]);

  reply("PUT /api/tasks/*/tasks/*", 200, R"({"success":true})");
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a long long before the minus sign applies.
  call("update_task", {{"repoId", -9223372036854775807LL - 1},
                       {"taskId", 9223372036854775807LL},
                       {"position", -2147483648LL},
                       {"columnId", 4}});
  sent = requests();
  // The two timeline requests are not listed again, so the update is the only entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/api/tasks/-9223372036854775808/tasks/9223372036854775807");
  // Arguments that were not given are left out, not sent as null. column_id precedes position
  // although the call names them the other way round, and the two ids appear in the path alone.
  EXPECT_EQ(sent[0]["body"], R"({"column_id":4,"position":-2147483648})");
}

TEST_F(ServerCommandFrameTest, SignedOutIsNotAuthenticatedAndSendsNothing) {
  // One argument object serves all three commands. It holds the keys each of them needs, so no
  // refusal can come before the gate, and the keys a command does not declare must be ignored for
  // the expected answer to appear.
  for (const char* command : {"get_board", "upload_task_attachment", "get_attachment_content"}) {
    SCOPED_TRACE(command);
    FrameAnswer answer = call_on(*signed_out_, command,
                                 {{"repoId", 1},
                                  {"taskId", 2},
                                  {"attId", 3},
                                  {"filename", "f"},
                                  {"mime", "m"},
                                  {"data", {1}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, error_object("NOT_AUTHENTICATED", "Not authenticated"));
  }
  // The missing session has to be noticed before anything is sent, not learned from a 401 of the
  // server.
  EXPECT_TRUE(requests().empty());
}

TEST(CollaborationCommandNames, EveryNameOfTheListIsRegistered) {
  const char* names[] = {"get_activity_dashboard",
                         "get_heatmap",
                         "get_activity_calendar",
                         "get_board",
                         "create_task",
                         "update_task",
                         "delete_task",
                         "set_task_assignees",
                         "list_task_comments",
                         "add_task_comment",
                         "list_assignable_users",
                         "add_task_link",
                         "remove_task_link",
                         "list_task_attachments",
                         "upload_task_attachment",
                         "get_attachment_content",
                         "set_attachment_cover",
                         "delete_attachment",
                         "create_task_column",
                         "update_task_column",
                         "delete_task_column",
                         "get_timeline",
                         "list_comments",
                         "create_comment",
                         "list_reviews",
                         "submit_review",
                         "list_watches",
                         "add_watch",
                         "remove_watch",
                         "list_notifications",
                         "mark_notifications_read",
                         "unread_notification_count",
                         "list_distribution_links",
                         "create_distribution_link",
                         "update_distribution_link",
                         "delete_distribution_link",
                         "publish_distribution",
                         "distribution_status",
                         "distribution_history",
                         "list_projects_with_builds",
                         "list_builds",
                         "get_build_manifest"};
  // Stops the build when a name is added or removed without changing the count, which is repeated
  // for the table below.
  static_assert(std::size(names) == 42);
  // Two tables are filled: the whole program's, to show that the group is part of it, and one
  // holding this group alone, to show what the group itself registers.
  CommandTable program = build_command_table();
  CommandTable alone;
  register_collaboration_commands(alone);
  // The 42 listed names are distinct, so this size together with the lookups below proves that the
  // group registers exactly these and nothing more. A new command in the group therefore needs its
  // name in the list and both counts raised.
  EXPECT_EQ(alone.size(), 42u);
  for (const char* name : names) {
    EXPECT_TRUE(program.contains(name)) << name;
    EXPECT_TRUE(alone.contains(name)) << name;
  }
}

}  // namespace
}  // namespace quarvane::desktop
