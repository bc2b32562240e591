/*
 * Runs commands through a real Dispatcher on a Runtime and compares the replies with exact JSON
 * texts. A test fills a CommandTable, hands it to build(), which moves it into the dispatcher, and
 * then sends calls, so registration has to be finished before build(). Task commands answer from
 * the runtime, which is why the tests wait on a promise; the in-place command answers on the
 * calling thread and needs no wait. The small commands at the top exist to make decoding, errors
 * and locking visible in the reply. The last two tests use ReplyHandle alone, without a
 * dispatcher.
 */
#include "desktop/core/ipc_dispatcher.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/core/async_sync.h"
#include "desktop/core/core_commands.h"

namespace quarvane::desktop {
namespace {

using ::testing::HasSubstr;
// Arguments built by a second JSON implementation, as the window host does.
using Json = nlohmann::ordered_json;

// Echoes its decoded argument back, so each type's decoding is visible.
template <typename T>
asio::awaitable<CommandResult<T>> echo(CommandContext, T value) {
  co_return value;
}

asio::awaitable<CommandResult<json::JsonValue>> echo_opt(CommandContext,
                                                         std::optional<std::uint32_t> value) {
  co_return value ? json::JsonValue(*value) : json::JsonValue("<none>");
}

// The unexpected value takes the error branch of reply_of, so the reply is built by
// IpcReply::from_error.
asio::awaitable<CommandResult<void>> fail_with_lock_error(CommandContext) {
  co_return std::unexpected(CommandError::lock_error("held by bob"));
}

// Two parameters of different types show which one is decoded first and that both reach the right
// place: "r" and 3 give "r:3".
asio::awaitable<CommandResult<std::string>> two_args(CommandContext, std::string repo_id,
                                                     std::int64_t n) {
  co_return repo_id + ":" + std::to_string(n);
}

// A record as an argument and as the result: no decoder or encoder of its own.
struct FilePin {
  std::string path;
  // The initializer here is no JSON default: an object without this key is refused with "missing
  // field `revision`".
  std::int32_t revision = 0;
  // May be left out of an object; it is then empty and written back as null.
  std::optional<std::string> note;
  // Declared as defaulted below, so input without it keeps 0: the array ["c",2,null] stops before
  // it and is still accepted.
  std::uint64_t size = 0;
};
// The order of this list is both the order of the reply's keys and the meaning of the positions in
// the array form: ["b",-1,"n",7] is path, revision, note, size.
QUARVANE_JSON_RECORD(FilePin, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(revision),
                     QUARVANE_JSON_FIELD(note), QUARVANE_JSON_DEFAULTED(size));

asio::awaitable<CommandResult<std::vector<FilePin>>> pins(CommandContext,
                                                          std::vector<FilePin> files) {
  // Changing size proves that the reply comes from the decoded records and not from the input
  // text: 7 comes back as 8, and a size left out comes back as 1.
  for (FilePin& f : files)
    f.size += 1;
  co_return files;
}

// Holds the runtime and the dispatcher under test. A test calls build() once its table is
// complete, then call() or the dispatcher directly; before build() dispatcher_ is null.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : runtime_(2, 2) {}

  void build(CommandTable table) {
    dispatcher_ = std::make_unique<Dispatcher>(
        std::move(table),
        CommandContext{make_shared_state(AppState::from_config(AppConfig::defaults())), nullptr,
                       &runtime_});
  }

  IpcReply call_value(std::string name, const Json& args) {
    return call(std::move(name), args.dump());
  }

  // Sends one call and waits for its (only) answer.
  IpcReply call(std::string name, std::string args) {
    // The counter is shared with the sink, which moves away with the handle and may live on after
    // this function has returned.
    auto answers = std::make_shared<std::atomic<int>>(0);
    std::promise<IpcReply> promise;
    auto future = promise.get_future();
    IpcCall c{std::move(name), std::move(args),
              ReplyHandle([p = std::move(promise), answers](IpcReply r) mutable {
                // Counting comes before set_value, because set_value wakes the waiting thread: in
                // the other order the check below could still read 0.
                answers->fetch_add(1);
                p.set_value(std::move(r));
              })};
    dispatcher_->dispatch(std::move(c));
    // Blocks the test thread until the sink has run. A command that loses its handle still ends
    // this wait, since the handle's destructor sends a rejection.
    IpcReply reply = future.get();
    EXPECT_EQ(answers->load(), 1);
    return reply;
  }

  // The context holds a pointer to this runtime. Members are destroyed in reverse order, so
  // declaring it first keeps it alive until the dispatcher is gone.
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Registers a command for each argument type under test. The text given to arg() is the JSON key,
// which also appears in the error texts, so changing a key here changes the expected replies.
CommandTable typed_table() {
  CommandTable t;
  t.add("echo_string", echo<std::string>, arg<std::string>("value"));
  t.add("echo_bool", echo<bool>, arg<bool>("value"));
  t.add("echo_i32", echo<std::int32_t>, arg<std::int32_t>("value"));
  t.add("echo_i64", echo<std::int64_t>, arg<std::int64_t>("value"));
  t.add("echo_u32", echo<std::uint32_t>, arg<std::uint32_t>("value"));
  t.add("echo_u64", echo<std::uint64_t>, arg<std::uint64_t>("value"));
  t.add("echo_strings", echo<std::vector<std::string>>, arg<std::vector<std::string>>("value"));
  t.add("echo_ints", echo<std::vector<std::int64_t>>, arg<std::vector<std::int64_t>>("value"));
  t.add("echo_bytes", echo<std::vector<std::uint8_t>>, arg<std::vector<std::uint8_t>>("value"));
  t.add("echo_any", echo<json::JsonValue>, arg<json::JsonValue>("value"));
  t.add("echo_opt_u32", echo_opt, arg<std::optional<std::uint32_t>>("value"));
  t.add("two_args", two_args, arg<std::string>("repoId"), arg<std::int64_t>("n"));
  t.add("pins", pins, arg<std::vector<FilePin>>("files"));
  // Without an arg() there is nothing to decode, so the body runs whatever the payload holds.
  t.add("fails", fail_with_lock_error);
  return t;
}

// One call and its expected reply. For a refused call the body is itself a JSON string, so it has
// its own quotes and the quotes inside it are escaped.
struct DecodeCase {
  const char* command;
  const char* args;
  bool ok;
  const char* body;  // the reply's JSON text
};

TEST_F(DispatcherTest, DecodesEachArgumentTypeWithTheShellTexts) {
  build(typed_table());
  // Integers are tried at the edge of their range: 4294967295 is the largest u32 and passes,
  // 4294967296 is one more and is an "invalid value". A number with a fraction part is an "invalid
  // type" instead, even 5.0, which is whole. Order shows in two_args: {"n":"x"} has two faults,
  // but the text names repoId because it is decoded first. For the four-field pins record, an
  // array of one element is too short and one of five has trailing characters, while three pass
  // because size has a default.
  const DecodeCase cases[] = {
      {"echo_string", R"({"value":"a\"b"})", true, R"("a\"b")"},
      {"echo_string", R"({"value":5})", false,
       R"("invalid args `value` for command `echo_string`: invalid type: integer `5`, expected a string")"},
      {"echo_string", R"({"value":null})", false,
       R"("invalid args `value` for command `echo_string`: invalid type: null, expected a string")"},
      {"echo_string", R"({})", false,
       R"("invalid args `value` for command `echo_string`: command echo_string missing required key value")"},
      {"echo_bool", R"({"value":true})", true, "true"},
      {"echo_bool", R"({"value":"true"})", false,
       R"("invalid args `value` for command `echo_bool`: invalid type: string \"true\", expected a boolean")"},
      {"echo_i32", R"({"value":-2147483648})", true, "-2147483648"},
      {"echo_i32", R"({"value":2147483648})", false,
       R"("invalid args `value` for command `echo_i32`: invalid value: integer `2147483648`, expected i32")"},
      {"echo_i32", R"({"value":1.5})", false,
       R"("invalid args `value` for command `echo_i32`: invalid type: floating point `1.5`, expected i32")"},
      {"echo_i64", R"({"value":9223372036854775807})", true, "9223372036854775807"},
      {"echo_i64", R"({"value":9223372036854775808})", false,
       R"("invalid args `value` for command `echo_i64`: invalid value: integer `9223372036854775808`, expected i64")"},
      {"echo_u32", R"({"value":4294967295})", true, "4294967295"},
      {"echo_u32", R"({"value":-1})", false,
       R"("invalid args `value` for command `echo_u32`: invalid value: integer `-1`, expected u32")"},
      {"echo_u32", R"({"value":4294967296})", false,
       R"("invalid args `value` for command `echo_u32`: invalid value: integer `4294967296`, expected u32")"},
      {"echo_u32", R"({"value":5.0})", false,
       R"("invalid args `value` for command `echo_u32`: invalid type: floating point `5.0`, expected u32")"},
      {"echo_u64", R"({"value":18446744073709551615})", true, "18446744073709551615"},
      {"echo_strings", R"({"value":["a","b"]})", true, R"(["a","b"])"},
      {"echo_strings", R"({"value":"a"})", false,
       R"("invalid args `value` for command `echo_strings`: invalid type: string \"a\", expected a sequence")"},
      {"echo_strings", R"({"value":["a",1]})", false,
       R"("invalid args `value` for command `echo_strings`: invalid type: integer `1`, expected a string")"},
      {"echo_ints", R"({"value":[1,-2]})", true, "[1,-2]"},
      {"echo_bytes", R"({"value":[0,255]})", true, "[0,255]"},
      {"echo_bytes", R"({"value":[256]})", false,
       R"("invalid args `value` for command `echo_bytes`: invalid value: integer `256`, expected u8")"},
      // Any value is a tree whose object members are held in key order.
      {"echo_any", R"({"value":{"b":1,"a":[null]}})", true, R"({"a":[null],"b":1})"},
      {"echo_any", R"({"value":null})", true, "null"},
      {"echo_opt_u32", R"({"value":7})", true, "7"},
      {"echo_opt_u32", R"({"value":null})", true, R"("<none>")"},
      {"echo_opt_u32", R"({})", true, R"("<none>")"},
      {"echo_opt_u32", R"({"value":"7"})", false,
       R"("invalid args `value` for command `echo_opt_u32`: invalid type: string \"7\", expected u32")"},
      // Extra keys are not looked at.
      {"echo_bool", R"({"value":false,"other":{"x":[1,2]}})", true, "false"},
      // The first parameter that fails stops the decoding.
      {"two_args", R"({"n":"x"})", false,
       R"("invalid args `repoId` for command `two_args`: command two_args missing required key repoId")"},
      {"two_args", R"({"repoId":"r","n":"x"})", false,
       R"("invalid args `n` for command `two_args`: invalid type: string \"x\", expected i64")"},
      {"two_args", R"({"repoId":"r","n":3})", true, R"("r:3")"},
      // Blanks anywhere, and a key given twice keeps its later value.
      {"two_args", " {\n \"repoId\" : \"r\" ,\"n\":1, \"n\" : 2 }\t", true, R"("r:2")"},
      // A payload that is not an object has no keys.
      {"echo_opt_u32", "[7]", true, R"("<none>")"},
      {"echo_string", R"("value")", false,
       R"("invalid args `value` for command `echo_string`: command echo_string missing required key value")"},
      // Records: either form, unknown keys skipped, the result in declaration order.
      {"pins", R"({"files":[{"revision":3,"path":"a","x":[{}]},["b",-1,"n",7],["c",2,null]]})",
       true,
       R"([{"path":"a","revision":3,"note":null,"size":1},)"
       R"({"path":"b","revision":-1,"note":"n","size":8},)"
       R"({"path":"c","revision":2,"note":null,"size":1}])"},
      {"pins", R"({"files":[{"path":"a"}]})", false,
       R"("invalid args `files` for command `pins`: missing field `revision`")"},
      {"pins", R"({"files":[{"path":"a","revision":1,"path":"b"}]})", false,
       R"("invalid args `files` for command `pins`: duplicate field `path`")"},
      {"pins", R"({"files":[["a"]]})", false,
       R"("invalid args `files` for command `pins`: invalid length 1, expected struct FilePin with 4 elements")"},
      {"pins", R"({"files":[["a",1,null,0,5]]})", false,
       R"("invalid args `files` for command `pins`: trailing characters")"},
      {"pins", R"({"files":["a"]})", false,
       R"("invalid args `files` for command `pins`: invalid type: string \"a\", expected struct FilePin")"},
  };
  // Numbers as the window host writes them.
  EXPECT_TRUE(call_value("echo_u32", Json{{"value", 7}}).ok);
  EXPECT_FALSE(call_value("echo_u32", Json{{"value", -7}}).ok);
  for (const auto& c : cases) {
    IpcReply reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.body, c.body) << c.command << " " << c.args;
  }
}

// The core commands are registered as well, so cancel_upload exists and the near misses fail on
// one changed or added byte. The names must stay unregistered: adding a command called login would
// break this test.
TEST_F(DispatcherTest, UnknownNamesAreNotFoundByteForByte) {
  CommandTable table = typed_table();
  register_core_commands(table);
  build(std::move(table));
  for (const char* name : {"Cancel_upload", "cancel_upload ", "cancel", "", "login"}) {
    IpcReply reply = call(name, "{}");
    EXPECT_FALSE(reply.ok);
    // The expected text goes through dump() because the reply body is a JSON string, quotes
    // included.
    EXPECT_EQ(reply.body, Json(std::string("Command ") + name + " not found").dump()) << name;
  }
}

// An unknown name must leave the handle inside the call, since the caller still needs it to reject
// the call.
TEST_F(DispatcherTest, InvokeHandlerLeavesAnUnknownCallToTheShell) {
  build(typed_table());
  bool answered = false;
  IpcCall c{"nope", "{}", ReplyHandle([&](IpcReply) { answered = true; })};
  EXPECT_FALSE(dispatcher_->invoke_handler(c));
  EXPECT_FALSE(answered);
  EXPECT_FALSE(c.reply.answered());  // still the shell's to answer
  // Sending empties the handle's sink, so its destructor does not answer a second time at the end
  // of the test.
  c.reply.send(IpcReply::rejected_text("x"));
  EXPECT_TRUE(answered);
}

// An error from the body is answered with an object of code and text, unlike a decoding failure,
// which is a bare string.
TEST_F(DispatcherTest, ACommandErrorAnswersWithTheErrorObject) {
  build(typed_table());
  IpcReply reply = call("fails", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, R"({"code":"LOCK_ERROR","error":"Lock error: held by bob"})");
}

TEST_F(DispatcherTest, ManyConcurrentCallsAreEachAnsweredOnce) {
  build(typed_table());
  constexpr int kCalls = 500;
  std::atomic<int> answers{0};
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    dispatcher_->dispatch(
        IpcCall{"echo_i64", Json{{"value", i}}.dump(), ReplyHandle([&](IpcReply r) {
                  EXPECT_TRUE(r.ok);
                  // fetch_add returns the count before the addition, so the answer that finds 499
                  // is the one that ends the wait.
                  if (answers.fetch_add(1) + 1 == kCalls)
                    all.set_value();
                })});
  }
  all.get_future().wait();
  EXPECT_EQ(answers.load(), kCalls);
}

TEST_F(DispatcherTest, AnInPlaceCommandAnswersBeforeDispatchReturns) {
  CommandTable table;
  // The signature given last only describes the argument; the body decodes it itself, so the key
  // and type have to agree in both places.
  table.add_in_place(
      "stop_it",
      [](CommandContext&, const IpcArgs& args, std::string_view name) {
        auto quiet = decode_arg<std::optional<bool>>(args, "quiet", name);
        return quiet ? IpcReply::resolved(nullptr) : IpcReply::rejected_text(quiet.error());
      },
      signature_of<void>(arg<std::optional<bool>>("quiet")));
  build(std::move(table));
  std::optional<IpcReply> got;
  dispatcher_->dispatch(
      IpcCall{"stop_it", R"({"quiet":true})", ReplyHandle([&](IpcReply r) { got = r; })});
  // Read straight after dispatch without any waiting: the test holds only if the sink ran before
  // dispatch returned.
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->body, "null");
}

TEST_F(DispatcherTest, AThrowingCommandStillAnswersOnce) {
  CommandTable table;
  table.add_task(
      "throws",
      [](CommandContext, IpcArgs, std::string_view) -> asio::awaitable<IpcReply> {
        throw std::runtime_error("boom");
        // This statement makes the lambda a coroutine. Without it the lambda would be a plain
        // function that throws when called, not when its awaitable is awaited.
        co_return IpcReply::resolved(nullptr);
      },
      signature_of<void>());
  build(std::move(table));
  IpcReply reply = call("throws", "{}");
  EXPECT_FALSE(reply.ok);
  // The text of the exception is kept in the reply, behind the code and prefix of an internal
  // error.
  EXPECT_EQ(reply.body, R"({"code":"INTERNAL_ERROR","error":"Internal error: boom"})");
}

TEST_F(DispatcherTest, CancelCommandsSetTheirFlags) {
  CommandTable table;
  register_core_commands(table);
  build(std::move(table));
  // Reads the state without its lock, so the flags are checked after the cancel calls have been
  // answered.
  auto& state = dispatcher_->context().state->unlocked();
  CancelFlag upload = state.upload_cancel;  // a running command's clone
  for (const char* name :
       {"cancel_upload", "cancel_download", "cancel_publish_build", "cancel_download_build"}) {
    IpcReply reply = call(name, R"({"ignored":1})");
    EXPECT_TRUE(reply.ok) << name;
    EXPECT_EQ(reply.body, "null");
  }
  // Checked through the copy taken before the calls: the command must set the flag that is shared,
  // because putting a new flag into the state would leave a running upload unaware.
  EXPECT_TRUE(upload->load());
  EXPECT_TRUE(state.download_cancel->load());
  EXPECT_TRUE(state.publish_build_cancel->load());
  EXPECT_TRUE(state.download_build_cancel->load());
}

// The pattern every server command follows: copy what the request needs
// under the lock, release it, wait for the server, lock again to store.
asio::awaitable<CommandResult<std::string>> stalled_fetch(CommandContext ctx,
                                                          WakeOneNotifier* server) {
  // Declared outside the block so that the copy outlives the guard, which is released at the
  // closing brace, before the wait.
  std::string token;
  {
    auto state = co_await ctx.state->read();
    token = state->token.value_or("");
  }
  co_await server->notified();  // the server takes its time
  // State read before the wait may have changed by now, so a fresh guard is taken and just the new
  // entry is stored.
  auto state = co_await ctx.state->write();
  state->workspace_cache["fetched"] = token;
  co_return "fetched";
}

// Needs the write lock, so it could not finish while another command kept a read guard.
asio::awaitable<CommandResult<void>> set_theme(CommandContext ctx, std::string theme) {
  auto state = co_await ctx.state->write();
  state->config.theme = theme;
  co_return CommandResult<void>{};
}

TEST_F(DispatcherTest, AStalledServerRequestDoesNotHoldUpOtherCommands) {
  WakeOneNotifier server;
  CommandTable table;
  // The notifier is no JSON argument, so the lambda captures it and leaves the command with the
  // context as its sole parameter.
  table.add("stalled_fetch",
            [&server](CommandContext ctx) { return stalled_fetch(std::move(ctx), &server); });
  table.add("set_theme", set_theme, arg<std::string>("theme"));
  build(std::move(table));
  std::promise<IpcReply> slow;
  auto slow_reply = slow.get_future();
  dispatcher_->dispatch(
      IpcCall{"stalled_fetch", "{}", ReplyHandle([&](IpcReply r) { slow.set_value(r); })});
  // If stalled_fetch kept its guard while waiting, this call would block, because the notification
  // that frees it comes later.
  EXPECT_TRUE(call("set_theme", R"({"theme":"light"})").ok);  // a writer gets through meanwhile
  // A zero timeout asks without waiting; the fetch is still unanswered, so set_theme did not have
  // to wait for it.
  EXPECT_EQ(slow_reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  server.notify_one();
  EXPECT_EQ(slow_reply.get().body, R"("fetched")");
  EXPECT_EQ(dispatcher_->context().state->unlocked().config.theme, "light");
}

// The rejection is sent from the destructor, so it has arrived as soon as the inner block ends.
TEST(ReplyHandleTest, ADroppedHandleRejectsTheCall) {
  std::optional<IpcReply> got;
  {
    ReplyHandle handle([&](IpcReply r) { got = r; });
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->ok);
}

// The first send empties the sink, so the second finds nothing to call, and neither does the
// destructor.
TEST(ReplyHandleTest, OnlyTheFirstAnswerCounts) {
  int answers = 0;
  ReplyHandle handle([&](IpcReply) { ++answers; });
  handle.send(IpcReply::resolved(1));
  handle.send(IpcReply::resolved(2));
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace quarvane::desktop
