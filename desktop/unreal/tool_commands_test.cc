// The engine tool runs through the dispatcher, against a fixture engine.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "desktop/unreal/tool_run.h"
#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using namespace unreal_test;
using Json = nlohmann::json;

// Drives the tool commands through the dispatcher against a fixture engine whose scripts run shell
// text chosen by the test, then checks the reply, the recorded arguments and the emitted events.
// The fixture supplies an open workspace, a project and a recorded engine, and individual tests
// break or reshape one of these. The RunUeProcessTest cases at the end call run_ue_process
// directly, with a sink and runtime of their own, to reach behaviour that depends on raw arguments
// or on the timing of the pipes.
class ToolCommandsTest : public UnrealCommandTest {
 public:
  // Also called again in the middle of a test to restore the setup, so it must work on a fixture
  // that has been used. The project folder name holds a space, &, ^ and %, characters a batch
  // command line treats specially, so the argument checks also cover quoting.
  void SetUp() override {
    UnrealCommandTest::SetUp();
    open_workspace();
    project_ = write_project(R"({"EngineAssociation":"5.3","Modules":[{"Name":"Game"}]})",
                             "Odd & ^%name/Game.uproject");
    record_engine(engine_.root(), "5.3");
  }

  // Tools that record their process and its sleepers, say "ready" and wait.
  void behave_hanging() {
    // The single quotes close before $$ so that the shell expands it, giving each run its own pids
    // file. "ready" is echoed after all three pids are written, so a test that has seen that line
    // can read complete files.
    engine_.behave("echo $$ > '" + engine_.root().string() +
                   "/pids-'$$\n"
                   "for n in 1 2; do sleep 1000 & echo $! >> '" +
                   engine_.root().string() +
                   "/pids-'$$; done\n"
                   "echo ready\nwait\n");
  }
  // Merges the files of all runs, so leftovers from an earlier round must be deleted before the
  // result is counted.
  std::vector<pid_t> recorded_pids() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(engine_.root())) {
      if (!entry.path().filename().string().starts_with("pids-"))
        continue;
      std::istringstream in(read_text(entry.path()));
      for (pid_t pid; in >> pid;)
        pids.push_back(pid);
    }
    return pids;
  }

  FixtureEngine engine_{engines_.path() / "UE_5.3"};
  fs::path project_;
};

// One command call and what must come of it: tool names the script whose recorded arguments are
// compared with expected.
struct ArgsCase {
  const char* name;
  const char* command;
  Json args;
  const char* tool;
  std::vector<std::string> expected;  // "{project}", "{packages}" stand for the paths
};

TEST_F(ToolCommandsTest, PassesTheExactArgumentListsInTheWorkspaceFolder) {
  const ArgsCase cases[] = {
      {"project files",
       "generate_project_files",
       Json::object(),
       "Build.bat",
       {"-projectfiles", "-project={project}", "-game", "-rocket", "-progress"}},
      {"compile",
       "compile_project",
       Json::object(),
       "Build.bat",
       {"GameEditor", "Win64", "Development", "{project}", "-WaitMutex"}},
      {"package, defaults",
       "package_game",
       {{"config", "Shipping"}, {"pak", false}, {"compressed", false}, {"clean", false}},
       "RunUAT.bat",
       {"BuildCookRun", "-project={project}", "-noP4", "-clientconfig=Shipping", "-cook", "-stage",
        "-archive", "-package", "-build", "-archivedirectory={packages}/Shipping",
        "-platform=Win64"}},
      {"package, trimmed platform and flags",
       "package_game",
       {{"config", "DebugGame"},
        {"platform", " Linux\t"},
        {"pak", true},
        {"compressed", false},
        {"clean", true}},
       "RunUAT.bat",
       {"BuildCookRun", "-project={project}", "-noP4", "-clientconfig=DebugGame", "-cook", "-stage",
        "-archive", "-package", "-build", "-archivedirectory={packages}/DebugGame",
        "-platform=Linux", "-pak", "-clean"}},
      {"package, blank platform, every flag",
       "package_game",
       {{"config", "Development"},
        {"platform", "  "},
        {"pak", true},
        {"compressed", true},
        {"clean", true}},
       "RunUAT.bat",
       {"BuildCookRun", "-project={project}", "-noP4", "-clientconfig=Development", "-cook",
        "-stage", "-archive", "-package", "-build", "-archivedirectory={packages}/Development",
        "-platform=Win64", "-pak", "-compressed", "-clean"}},
  };
  // The script's last command succeeds, so each run exits with 0. The file it writes shows which
  // folder the tool was started in.
  engine_.behave("pwd > '" + engine_.root().string() + "/cwd'\n");
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    IpcReply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "0");
    std::vector<std::string> expected;
    for (std::string a : c.expected) {
      // The first pair spells out its type because the list's element type is deduced from it.
      // "-archivedirectory={packages}/Shipping" thus becomes the workspace path followed by
      // /Packages/Shipping.
      for (auto [from, to] : {std::pair<std::string, std::string>{"{project}", project_.string()},
                              {"{packages}", (workspace_.path() / "Packages").string()}}) {
        if (auto at = a.find(from); at != std::string::npos)
          a.replace(at, from.size(), to);
      }
      expected.push_back(a);
    }
    // Compares the whole list, so order counts as well as content: optional flags have to follow
    // -platform as -pak, -compressed, -clean.
    EXPECT_EQ(engine_.argv_of(c.tool), expected);
    EXPECT_EQ(read_text(engine_.root() / "cwd"), workspace_.path().string() + "\n");
  }
  EXPECT_EQ(events_->events().back(), (Event{"exit", "0"}));
}

// Covers a CRLF ending, a byte that is not valid UTF-8, which must arrive as the replacement
// character, and a last line without a newline, which must still be sent.
TEST_F(ToolCommandsTest, ForwardsEveryLineAndEndsWithTheExitCode) {
  engine_.behave(
      "printf 'one\\r\\ntwo\\n'\nprintf 'bad\\377\\n' >&2\nprintf 'caf\\303\\251 tail'\nexit 6\n");
  IpcReply reply = call("compile_project");
  // A nonzero exit code is a result and not an error: the reply is ok and its body is "6".
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "6");
  std::vector<Event> events = events_->events();
  // Three stdout lines, one stderr line and the final exit event.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.back(), (Event{"exit", "6"}));
  std::vector<Event> lines(events.begin(), events.end() - 1);
  // The two pipes are read in parallel, so the order between streams is not fixed. Splitting by
  // stream checks the order within each, which is.
  std::vector<Event> out, err;
  for (const Event& e : lines)
    (e.stream == "stdout" ? out : err).push_back(e);
  EXPECT_EQ(out, (std::vector<Event>{
                     {"stdout", "one"}, {"stdout", "two"}, {"stdout", "caf\xC3\xA9 tail"}}));
  EXPECT_EQ(err, (std::vector<Event>{{"stderr", "bad\xEF\xBF\xBD"}}));
  for (const std::string& name : events_->names())
    EXPECT_EQ(name, "ue-build-output");
}

// arrange takes away one thing the command needs before the call; reply is the exact error body
// expected.
struct RefusedRunCase {
  const char* name;
  const char* command;
  Json args;
  std::function<void(ToolCommandsTest&)> arrange;
  Json reply;
};

TEST_F(ToolCommandsTest, RefusesBeforeStartingAnything) {
  // Leaves the platform key out altogether when none is given, which is how a request without that
  // optional argument looks.
  auto package = [](const char* config, std::optional<const char*> platform = std::nullopt) {
    Json args = {{"config", config}, {"pak", false}, {"compressed", false}, {"clean", false}};
    if (platform)
      args["platform"] = *platform;
    return args;
  };
  const std::string build_bat = (engine_.batch_files() / "Build.bat").string();
  // The first case closes the workspace as well as passing a bad configuration, so its reply shows
  // which check comes first.
  const RefusedRunCase cases[] = {
      {"configuration checked first",
       "package_game",
       package("development"),
       [](ToolCommandsTest& t) { t.state_->unlocked().current_repo.reset(); },
       {{"error",
         "Configuration error: Invalid package configuration: 'development'. Must be "
         "DebugGame, Development, or Shipping."},
        {"code", "CONFIG_ERROR"}}},
      {"no workspace",
       "compile_project",
       Json::object(),
       [](ToolCommandsTest& t) { t.state_->unlocked().current_repo.reset(); },
       {{"error", "Repository not found: No repository open"}, {"code", "REPO_NOT_FOUND"}}},
      {"no project",
       "generate_project_files",
       Json::object(),
       [](ToolCommandsTest& t) { fs::remove_all(t.project_.parent_path()); },
       {{"error", "File error: No .uproject file found"}, {"code", "FILE_ERROR"}}},
      {"no engine",
       "package_game",
       package("Shipping"),
       [](ToolCommandsTest& t) { fs::remove(t.config_path()); },
       {{"error", "Configuration error: Unreal Engine path not configured"},
        {"code", "CONFIG_ERROR"}}},
      {"unsupported platform",
       "package_game",
       package("Shipping", " PS5 "),
       nullptr,
       {{"error", "Configuration error: Unsupported platform: 'PS5'"}, {"code", "CONFIG_ERROR"}}},
      {"script missing",
       "generate_project_files",
       Json::object(),
       [](ToolCommandsTest& t) { fs::remove(t.engine_.batch_files() / "Build.bat"); },
       {{"error", "File error: Script not found: " + build_bat}, {"code", "FILE_ERROR"}}},
  };
  for (const RefusedRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The unsupported platform case has nothing to arrange, and calling an empty std::function
    // would throw.
    if (c.arrange)
      c.arrange(*this);
    IpcReply reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(body(reply), c.reply);
    // A refused run must leave no trace: no event, not even an exit, and a run count still at
    // zero. The missing script is found by run_ue_process itself, before it raises the count.
    EXPECT_TRUE(events_->events().empty());
    EXPECT_FALSE(engine_.ran("RunUAT.bat"));
    EXPECT_EQ(state_->unlocked().build_cell->load(), 0u);
    // The case may have closed the workspace, deleted the project or removed the engine record,
    // and the next case needs them all back.
    SetUp();
    FixtureEngine fresh(engine_.root());
  }
}

// Cancels one run, then two at once. The second round also shows that an earlier cancel does not
// reach later runs, since each run compares against the generation it saw at its own start.
TEST_F(ToolCommandsTest, CancelKillsEveryProcessOfEveryRun) {
  behave_hanging();
  for (int runs : {1, 2}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    // Pid files of the previous round would add to the count of three per run expected below.
    for (const auto& entry : fs::directory_iterator(engine_.root())) {
      if (entry.path().filename().string().starts_with("pids-"))
        fs::remove(entry.path());
    }
    // The event list keeps growing across rounds, so both the wait for "ready" and the later
    // search need to know where this round began.
    std::size_t ready_before = std::ranges::count(events_->events(), Event{"stdout", "ready"});
    std::size_t seen_before = events_->events().size();
    std::vector<std::future<IpcReply>> replies;
    replies.push_back(start("compile_project"));
    if (runs == 2)
      replies.push_back(start("generate_project_files"));
    // Once each run has said "ready", its shell and two sleepers exist and are recorded, so the
    // cancel meets complete process trees.
    events_->wait_for({"stdout", "ready"}, ready_before + runs);
    EXPECT_EQ(state_->unlocked().build_cell->load(), static_cast<std::uint64_t>(runs));
    std::vector<pid_t> pids = recorded_pids();
    // Three for each run: the shell and its two sleepers.
    EXPECT_EQ(pids.size(), 3u * runs);

    IpcReply cancelled = call("cancel_build");
    ASSERT_TRUE(cancelled.ok);
    // cancel_build answers with the number of runs it found, not with the number that have ended.
    EXPECT_EQ(cancelled.body, std::to_string(runs));
    for (auto& reply : replies)
      EXPECT_EQ(reply.get().body, "137");  // 128 + SIGKILL
    // Every process of each tree ends (a survivor would keep this waiting).
    for (pid_t pid : pids)
      wait_until_gone(pid);
    // Can be read without waiting: a run lowers the count before it emits its final event and
    // returns, and all replies have arrived by now.
    EXPECT_EQ(state_->unlocked().build_cell->load(), 0u);

    std::vector<Event> events = events_->events();
    // Starts at this round's first event, so the notice of an earlier round cannot be taken for
    // this one.
    auto notice = std::find(events.begin() + seen_before, events.end(),
                            Event{"stderr", "--- Cancelling build... ---"});
    ASSERT_NE(notice, events.end());
    // Each run emits its notice before its own cancelled event, so counting from the first notice
    // takes in the final events of all runs, however they interleave.
    EXPECT_EQ(std::count(notice, events.end(), Event{"cancelled", "137"}), runs);
    EXPECT_EQ(events.back(), (Event{"cancelled", "137"}));
  }
}

// A cancel that finds no run must not leave a request behind that stops the next one. The later
// run ends with its own code 3 and an exit event, not a cancelled one.
TEST_F(ToolCommandsTest, CancelWithNothingRunningSparesTheNextRun) {
  IpcReply idle = call("cancel_build");
  ASSERT_TRUE(idle.ok);
  EXPECT_EQ(idle.body, "0");
  engine_.behave("echo done\nexit 3\n");
  EXPECT_EQ(call("compile_project").body, "3");
  EXPECT_EQ(events_->events(), (std::vector<Event>{{"stdout", "done"}, {"exit", "3"}}));
}

// The script exits while a descendant in another process group still holds its output pipe. The
// run must then finish after the limit instead of waiting out the 1000-second sleep.
TEST_F(ToolCommandsTest, AnEscapedDescendantEndsTheRunAfterTheDrainLimit) {
  // Set before build(), because the registered commands hold their own copy of the services and
  // would not notice a later change.
  drain_limit_ = std::chrono::milliseconds(50);
  build();
  fs::path fifo = engine_.root() / "escaped";
  // setsid gives the sleeper a new session, and so a new process group, while it keeps the
  // inherited output. Reading its pid from the fifo blocks the script until that has happened, so
  // the exit cannot come too early. The pid is also saved to a file for the test to stop it.
  engine_.behave("mkfifo '" + fifo.string() +
                 "'\n"
                 "setsid sh -c 'echo $$ > \"" +
                 fifo.string() +
                 "\"; exec sleep 1000' &\n"
                 "read pid < '" +
                 fifo.string() + "'\necho $pid > '" + fifo.string() +
                 ".pid'\necho \"escaped $pid\"\nexit 0\n");
  IpcReply reply = call("generate_project_files");
  EXPECT_EQ(reply.body, "0");
  // The descendant is stopped whatever the outcome.
  ::kill(std::stoi(read_text(fifo.string() + ".pid")), SIGKILL);
  std::vector<Event> events = events_->events();
  // Guards the back() below, which is undefined on an empty vector.
  ASSERT_FALSE(events.empty());
  // Giving up on the pipes does not change the outcome: the tool's own exit code is still
  // reported, and as the last event.
  EXPECT_EQ(events.back(), (Event{"exit", "0"}));
  EXPECT_TRUE(
      warned("build output readers still open after the process "
             "exited; a descendant escaped the process group "
             "and kept the pipe"));
}

// A C string ends at its first NUL, so such an argument could not reach the tool whole. The start
// has to fail and not pass on a shortened value.
TEST(RunUeProcessTest, AnArgumentHoldingANulByteFailsTheStart) {
  testing::TempDir dir;
  FixtureEngine engine(dir.path() / "UE");
  auto sink = std::make_shared<LineSink>();
  Runtime runtime(2, 2);
  // Built by hand so that the test can look at the count after the run.
  BuildRunHandles handles{std::make_shared<std::atomic<std::uint64_t>>(0),
                          std::make_shared<CancelGeneration>()};
  // use_future lets the test thread block in get() while the runtime's threads run the coroutine.
  // The explicit length 3 keeps the NUL and the b, which a plain literal conversion would drop.
  auto result = asio::co_spawn(runtime.executor(),
                               run_ue_process(sink, engine.batch_files() / "Build.bat",
                                              {"ok", std::string("a\0b", 3)}, dir.path(), handles),
                               asio::use_future)
                    .get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandError::internal_error(
                                "Failed to start process: batch file arguments are invalid"));
  // The count had already been raised when the start failed; the destructor of CountedRun takes it
  // back on that early return.
  EXPECT_EQ(handles.running->load(), 0u);
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(engine.ran("Build.bat"));
}

// Holds the reader of the run's first line until the run has found the pipes
// still open after the tool ended, so that the tool's later lines wait in the
// pipe when the drain limit runs out, as on a machine too busy to keep up.
class FirstLineHeldSink final : public EventSink {
 public:
  // Keeps a reference, so the log must outlive the sink.
  explicit FirstLineHeldSink(testing::LogCapture& log) : log_(log) {}
  EmitResult emit(std::string_view event, std::string payload_json) override {
    // exchange returns the old value, so the first call waits and later ones pass straight
    // through. The text waited for is part of what the run logs when its limit expires; the two
    // minutes are a bound in case it is not logged.
    if (!held_.exchange(true))
      (void)log_.wait_for("after the process exited", std::chrono::minutes(2));
    return lines_.emit(event, std::move(payload_json));
  }
  LineSink lines_;

 private:
  testing::LogCapture& log_;
  // Atomic because the stdout and stderr readers run on separate strands and may call emit at the
  // same time.
  std::atomic<bool> held_{false};
};

// Tries the size on a throwaway pipe. F_SETPIPE_SZ returns the capacity actually set, or -1 when
// the system refuses, so one comparison covers both a refusal and too small a pipe.
bool pipes_hold_a_megabyte() {
  int fds[2];
  if (::pipe(fds) != 0)
    return false;
  bool held = ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20) >= (1 << 20);
  ::close(fds[0]);
  ::close(fds[1]);
  return held;
}

// Shows that an expired drain limit does not cut output short while a pipe still holds unread
// bytes. All 840,000 bytes must fit in the pipe at once, under the 1,048,576 asked for, or the
// tool would block on writing and could not exit while its first line is held.
TEST(RunUeProcessTest, OutputStillInThePipesWhenTheDrainLimitRunsOutIsAllRead) {
  // 70,000 lines of 12 bytes wait in the pipe while the first is held.
  if (!pipes_hold_a_megabyte())
    GTEST_SKIP() << "this system will not give a pipe a megabyte";
  testing::TempDir dir;
  FixtureEngine engine(dir.path() / "UE");
  engine.behave("seq -f 'line %06g' 1 70000\nexit 0\n");
  testing::LogCapture log;
  // Declared after the log it refers to, so it is destroyed first.
  auto sink = std::make_shared<FirstLineHeldSink>(log);
  Runtime runtime(2, 2);
  // The 1 ms limit expires while the first line is held. readers_drained then finds unread bytes,
  // logs that it reads on, which releases the sink, and starts another wait. With nullopt for the
  // handles the run is neither counted nor cancellable.
  auto result =
      asio::co_spawn(runtime.executor(),
                     run_ue_process(sink, engine.batch_files() / "Build.bat", {}, dir.path(),
                                    std::nullopt, {.drain_limit = std::chrono::milliseconds(1)}),
                     asio::use_future)
          .get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0);
  std::vector<Event> events = sink->lines_.events();
  // 70,000 lines and the exit event, so index 69999 is the last line and back() is the exit.
  ASSERT_EQ(events.size(), 70001u);
  EXPECT_EQ(events[69999], (Event{"stdout", "line 070000"}));
  EXPECT_EQ(events.back(), (Event{"exit", "0"}));
}

}  // namespace
}  // namespace quarvane::desktop
