// The framework commands against a fake window: what each row answers, what
// it asks of the window, and that the table and the access list agree.
#include "desktop/shell/framework_commands.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/access_list.h"

namespace quarvane::desktop {
namespace {

// Stands in for the window: queries get fixed answers, and each request is recorded rather than
// carried out. The dialogs' callbacks are kept too, so a test plays the user by calling file_done
// or message_done when it wants the answer to come.
class FakeHost final : public FrameworkHost {
 public:
  std::string window_title() const override { return "Quarvane"; }
  bool window_visible() const override { return true; }
  bool window_focused() const override { return false; }
  void request_exit(int code, bool restart) override {
    exits.push_back({code, restart, answers_at_exit ? answers_at_exit() : 0});
  }
  EmitResult emit(std::string_view event, std::string payload_json) override {
    events.emplace_back(event, std::move(payload_json));
    return {};
  }
  void open_file_dialog(const FileDialogRequest& request, FileDialogDone done) override {
    file_request = request;
    file_done = std::move(done);
  }
  void show_message_dialog(const MessageDialogRequest& request, MessageDialogDone done) override {
    message_request = request;
    message_done = std::move(done);
  }
  MainLoopPost main_loop() override {
    return [](Task) {
      // Asking for the poster is allowed; posting through it fails the test, and the task is
      // dropped unrun.
      ADD_FAILURE() << "nothing here runs off the main thread";
    };
  }

  struct Exit {
    int code;
    bool restart;
    std::size_t answered;  // replies given when the exit was asked for
    bool operator==(const Exit&) const = default;
  };
  std::vector<Exit> exits;
  std::function<std::size_t()> answers_at_exit;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<FileDialogRequest> file_request;
  FileDialogDone file_done;
  std::optional<MessageDialogRequest> message_request;
  MessageDialogDone message_done;
};

class FrameworkCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook reads the count at the moment of the exit request, which shows whether the reply
    // was already given by then.
    host_.answers_at_exit = [this] {
      return replies_.size();
    };
  }

  // Runs one call with the arguments the page wrote; its reply lands in
  // replies_ when it comes.
  void run(std::string_view command, std::string_view args = "{}") {
    std::optional<IpcJson> given = parse_bridge_json(args);
    // ASSERT_TRUE returns from this helper alone, so text that does not parse fails the test
    // without the empty optional being read below.
    ASSERT_TRUE(given) << args;
    commands_.run(command, *given,
                  ReplyHandle([this](IpcReply reply) { replies_.push_back(std::move(reply)); }));
  }
  // The one reply given so far, as {ok, body text}.
  std::pair<bool, std::string> answer() {
    // Taking the answer also clears the list, so the next run() starts from none, and a call
    // answered twice before this point shows as a count of 2.
    EXPECT_EQ(replies_.size(), 1u);
    if (replies_.empty())
      return {false, ""};
    IpcReply reply = replies_.back();
    replies_.clear();
    return {reply.ok, reply.body};
  }

  FakeHost host_;
  AppContext context_;
  // Declared after host_ and context_, which it holds by reference: members are built in this
  // order and destroyed in reverse, so both outlive it.
  FrameworkCommands commands_{host_, context_};
  std::vector<IpcReply> replies_;
};

// Checks the table in two directions: a row that the access list refuses could not be reached from
// the page, and a listed call without a row would be answered as not found.
TEST(FrameworkTableTest, EveryRowIsAllowedAndEveryCallOfTheInterfaceHasARow) {
  std::set<std::string_view> rows;
  for (std::string_view name : FrameworkCommands::names()) {
    // insert() gives false in `second` when the name is already there, which is how a repeated row
    // shows.
    EXPECT_TRUE(rows.insert(name).second) << name << " twice";
    EXPECT_TRUE(check_access(name, CallOrigin{"main", true})) << name;
  }
  for (std::string_view called :
       {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
        "plugin:dialog|ask", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:process|restart"}) {
    EXPECT_TRUE(rows.contains(called)) << called;
  }
}

TEST_F(FrameworkCommandsTest, AnswersAtOnce) {
  struct Case {
    std::string_view command;
    std::string_view args;
    bool ok;
    std::string_view body;
  };
  // Bodies are JSON text, so strings carry their own quotes. No update was offered here, so id 7
  // is unknown; the string "7" is not taken as a number and is reported as 0, which is below the
  // first id, 1.
  const Case cases[] = {
      {"plugin:app|version", "{}", true, R"("1.6.86")"},
      {"plugin:app|name", "{}", true, R"("Quarvane")"},
      {"plugin:app|identifier", "{}", true, R"("com.quarvane.desktop")"},
      {"plugin:app|bundle_type", "{}", true, R"("deb")"},
      {"plugin:app|shell_version", "{}", true, R"("1.6.86")"},
      {"plugin:window|title", "{}", true, R"("Quarvane")"},
      {"plugin:window|is_visible", "{}", true, "true"},
      {"plugin:window|is_focused", "{}", true, "false"},
      {"plugin:event|unlisten", R"({"event":"x","eventId":1})", true, "null"},
      {"plugin:event|emit", R"({"event":"bad name"})", false, R"("invalid event name")"},
      {"plugin:event|emit_to", "null", false, R"("invalid event name")"},
      {"plugin:updater|download_and_install", R"({"rid":7})", false,
       R"("resource id 7 is invalid")"},
      {"plugin:updater|download_and_install", R"({"rid":"7"})", false,
       R"("resource id 0 is invalid")"},
      // Allowed by the access list, provided by no row.
      {"plugin:menu|new", "{}", false, R"("Command plugin:menu|new not found")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    run(c.command, c.args);
    EXPECT_EQ(answer(), std::pair(c.ok, std::string(c.body)));
  }
  run("plugin:shell|open", R"({"path":"file:///etc/passwd"})");
  auto [ok, body] = answer();
  EXPECT_FALSE(ok);
  EXPECT_NE(body.find("failed regex validation"), std::string::npos);
  EXPECT_TRUE(host_.exits.empty());
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(FrameworkCommandsTest, ListenerIdsCountUpAndEmittedEventsGoToThePage) {
  // Both calls name the same event, yet get 1 and then 2: the counter runs per listen call, not
  // per event. Each test has a new fixture, so it starts at 1 again.
  run("plugin:event|listen", R"({"event":"a"})");
  EXPECT_EQ(answer(), std::pair(true, std::string("1")));
  run("plugin:event|listen", R"({"event":"a"})");
  EXPECT_EQ(answer(), std::pair(true, std::string("2")));

  run("plugin:event|emit", R"({"event":"fs-changed","payload":{"paths":["a"]}})");
  EXPECT_EQ(answer(), std::pair(true, std::string("null")));
  // Without a payload the page gets null, and the target is not passed on to the host.
  run("plugin:event|emit_to", R"({"target":"main","event":"ping"})");
  EXPECT_EQ(answer(), std::pair(true, std::string("null")));
  using Event = std::pair<std::string, std::string>;
  EXPECT_EQ(host_.events,
            (std::vector<Event>{{"fs-changed", R"({"paths":["a"]})"}, {"ping", "null"}}));
}

TEST_F(FrameworkCommandsTest, ExitAndRestartAnswerBeforeTheLoopEnds) {
  // A code of the wrong type or none at all counts as 0: the string "3" and the array [] both end
  // with 0 rather than an error.
  run("plugin:process|exit", R"({"code":3})");
  run("plugin:process|exit", R"({"code":"3"})");
  run("plugin:process|exit", "[]");
  run("plugin:process|restart");
  // answer() is not called between the runs, so replies_ grows by one each time. The last number
  // is its size at the exit request: 1, 2, 3, 4 means that each reply came first. Had the exit
  // come first, the numbers would be 0, 1, 2, 3.
  EXPECT_EQ(host_.exits, (std::vector<FakeHost::Exit>{
                             {3, false, 1}, {0, false, 2}, {0, false, 3}, {0, true, 4}}));
  for (const IpcReply& reply : replies_)
    EXPECT_EQ(std::pair(reply.ok, reply.body), std::pair(true, std::string("null")));
}

TEST_F(FrameworkCommandsTest, MessageDialogsTakeTheirLabelsFromThePage) {
  struct Case {
    std::string_view command;
    std::string_view args;
    MessageDialogRequest expected;
  };
  // plugin:dialog|message has one button: it takes okLabel but makes no use of yesButtonLabel, so
  // its label stays Ok, and no_label stays empty. A title of 5 is not a string and falls back to
  // Quarvane.
  const Case cases[] = {
      {"plugin:dialog|ask", "{}", {"", "Quarvane", "info", true, "Yes", "No"}},
      {"plugin:dialog|confirm", "{}", {"", "Quarvane", "info", true, "Ok", "Cancel"}},
      {"plugin:dialog|message",
       R"({"okLabel":"Fine"})",
       {"", "Quarvane", "info", false, "Fine", ""}},
      {"plugin:dialog|message",
       R"({"yesButtonLabel":"Yes"})",
       {"", "Quarvane", "info", false, "Ok", ""}},
      {"plugin:dialog|ask",
       R"({"message":"Revert 3 files?","title":"Revert","kind":"warning",
           "yesButtonLabel":"Revert","noButtonLabel":"Keep"})",
       {"Revert 3 files?", "Revert", "warning", true, "Revert", "Keep"}},
      {"plugin:dialog|confirm",
       R"({"okButtonLabel":"Go","cancelButtonLabel":"Stop","title":5})",
       {"", "Quarvane", "info", true, "Go", "Stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    run(c.command, c.args);
    ASSERT_TRUE(host_.message_request);
    const MessageDialogRequest& got = *host_.message_request;
    EXPECT_EQ(got.message, c.expected.message);
    EXPECT_EQ(got.title, c.expected.title);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.question, c.expected.question);
    EXPECT_EQ(got.yes_label, c.expected.yes_label);
    EXPECT_EQ(got.no_label, c.expected.no_label);
    // The answer waits for the user.
    EXPECT_TRUE(replies_.empty());
    // Plays the user: true for ask and confirm, false for message, and the reply is that value as
    // JSON.
    host_.message_done(c.expected.question);
    EXPECT_EQ(answer(), std::pair(true, std::string(c.expected.question ? "true" : "false")));
  }
}

TEST_F(FrameworkCommandsTest, FileDialogAnswersOnePathAllOfThemOrNull) {
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    std::string_view args;
    bool directory, multiple;
    std::string title;
    Paths chosen;
    std::string_view answer;
  };
  // The reply's shape follows `multiple`, not the number of paths: with two chosen, a single
  // choice answers just the first, "/w/a", and a multiple one answers the array of both. No list
  // and an empty list both answer null.
  const Case cases[] = {
      {R"({"options":{"directory":true,"multiple":false,"title":"Pick"}})", true, false, "Pick",
       Paths({"/w/a", "/w/b"}), R"("/w/a")"},
      {R"({"options":{"multiple":true}})", false, true, "", Paths({"/w/a", "/w/b"}),
       R"(["/w/a","/w/b"])"},
      {R"({"options":{"multiple":true}})", false, true, "", std::nullopt, "null"},
      {R"({"options":{"directory":true}})", true, false, "", std::nullopt, "null"},
      {R"({"options":{"directory":true}})", true, false, "", Paths(std::vector<std::string>{}),
       "null"},
      // Mistyped options take their defaults rather than failing the call.
      {R"({"options":"folder"})", false, false, "", Paths({"/f"}), R"("/f")"},
      {R"({"options":{"directory":"yes","multiple":null,"title":1}})", false, false, "",
       Paths({"/f"}), R"("/f")"},
      {"{}", false, false, "", Paths({"/f"}), R"("/f")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    run("plugin:dialog|open", c.args);
    ASSERT_TRUE(host_.file_request);
    EXPECT_EQ(host_.file_request->directory, c.directory);
    EXPECT_EQ(host_.file_request->multiple, c.multiple);
    EXPECT_EQ(host_.file_request->title, c.title);
    EXPECT_TRUE(replies_.empty());
    // The callback answers before it returns, so the reply can be read on the next line.
    host_.file_done(c.chosen);
    EXPECT_EQ(answer(), std::pair(true, std::string(c.answer)));
  }
}

}  // namespace
}  // namespace quarvane::desktop
