// The server's update through the command table against the test server:
// the trigger's request and reply, and the update status it leaves.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_obliterate_test_support.h"

namespace quarvane::desktop {
namespace {

// Runs trigger_server_update through a dispatcher against the test server and checks both ends:
// the request that went out and the answer that came back. Reading requests() also empties its
// log, so a test that counts traffic discards earlier entries first. The first test uses the
// server's own route, the second swaps in fixed replies, and the third sets a refusal by the
// server beside one made before anything is sent.
class AdminUpdateTest : public UpkeepCommandsTest {};

TEST_F(AdminUpdateTest, TheTriggerStartsTheUpdate) {
  // The program's role does not matter: the server decides.
  for (const char* role : {"admin", "viewer"}) {
    SCOPED_TRACE(role);
    // Clears the status before each pass: the viewer's pass would otherwise find the "updating"
    // left by the admin's and succeed even if nothing had started.
    control("POST", "/__test/server-update", {{"update_status", nullptr}});
    (void)requests();
    auto dispatcher = with_events(role);
    FrameAnswer answer = call_on(*dispatcher, "trigger_server_update", IpcJson::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"("Update started")");
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["target"], "/api/admin/server/update");
    EXPECT_EQ(sent[0]["body"], "");
    EXPECT_FALSE(sent[0]["headers"].contains("content-type"));
    // Sent after the log was read, so it is not in the count above; the next pass discards it.
    auto info = client_->http().send({"GET", server_->url() + "/api/server-info", {}, {}, {}});
    ASSERT_TRUE(info);
    EXPECT_EQ(IpcJson::parse(info->body)["update_status"], "updating");
  }
}

TEST_F(AdminUpdateTest, WhatTheReplySays) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* expected;  // the answer, or the error's code
  };
  // Missing or null data becomes an empty string, while an object or a number fails as
  // NETWORK_ERROR although the status is 200.
  const Case cases[] = {
      {200, R"({"success":true,"data":"Updating to 2.1.0"})", true, R"("Updating to 2.1.0")"},
      {200, R"({"success":true})", true, R"("")"},
      {200, R"({"success":true,"data":null})", true, R"("")"},
      {200, R"({"success":true,"data":{"version":"2.1.0"}})", false, "NETWORK_ERROR"},
      {200, R"({"success":true,"data":7})", false, "NETWORK_ERROR"},
      {403, R"({"error":"Admin role required"})", false, "PERMISSION_DENIED"},
      {500, R"({"error":"busy"})", false, "SERVER_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    reply("POST /api/admin/server/update", c.status, c.body);
    FrameAnswer answer = call("trigger_server_update");
    ASSERT_EQ(answer.ok, c.ok) << answer.text;
    // A successful answer's text is JSON, so even the empty string is compared with its two
    // quotes.
    if (c.ok)
      EXPECT_EQ(answer.text, c.expected);
    else
      EXPECT_EQ(answer.body["code"], c.expected);
  }
}

TEST_F(AdminUpdateTest, TheServerRefusesOtherRoles) {
  std::string bob = sign_in("bob");
  (void)requests();
  AppState state;
  std::string key = state.store_session(server_->url(),
                                        SessionUser{"2", "bob", std::nullopt, "user", false}, bob);
  state.activate_session(key);
  state.client = client_->http();
  Dispatcher as_bob(build_command_table(),
                    CommandContext{make_shared_state(std::move(state)), {}, &runtime_});
  FrameAnswer answer = call_on(as_bob, "trigger_server_update", IpcJson::object());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "PERMISSION_DENIED");
  // One request went out, so this refusal is the server's; the signed-out call below sends none.
  EXPECT_EQ(requests().size(), 1u);

  FrameAnswer signed_out = call_on(*signed_out_, "trigger_server_update", IpcJson::object());
  ASSERT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.body["code"], "NOT_AUTHENTICATED");
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quarvane::desktop
