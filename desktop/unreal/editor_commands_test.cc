// The editor commands through the dispatcher, against a fixture engine.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/unreal/editor_processes.h"
#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using namespace unreal_test;
using Json = nlohmann::json;

// This process's children that still run.
std::vector<pid_t> children_running() {
  std::vector<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream in(read_text(task.path() / "children"));
    for (pid_t pid; in >> pid;) {
      if (!process_gone(pid))
        found.push_back(pid);
    }
  }
  return found;
}

// Kills the child's group and waits for the child to end (not reaping it).
void stop_and_wait(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(fd, 0);
  ::kill(-pid, SIGKILL);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, -1), 1);
  ::close(fd);
}

// What a fake program wrote to a named pipe: reading waits for it.
std::string read_fifo(const fs::path& fifo) {
  return read_text(fifo);
}

// Each test starts with an open workspace, a project file that lists one code module, and a
// recorded fixture engine.
class EditorCommandsTest : public UnrealCommandTest {
 public:
  void SetUp() override {
    UnrealCommandTest::SetUp();
    open_workspace();
    project_ = write_project(R"({"EngineAssociation":"5.3","Modules":[{"Name":"Game"}]})");
    record_engine(engine_.root(), "5.3");
  }
  // The pid kept in the map for "ws-1", or 0 without an entry; it does not ask whether that
  // process still runs.
  pid_t launched_pid() {
    auto& editors = state_->unlocked().editor_processes->by_workspace;
    return editors.count("ws-1") ? static_cast<pid_t>(editors.at("ws-1")->process_id()) : 0;
  }
  FixtureEngine engine_{engines_.path() / "UE_5.3"};
  fs::path project_;
};

// Follows one workspace through launch, repeated launch, the editor's end and a new launch,
// comparing the map with the children the system reports.
TEST_F(EditorCommandsTest, LaunchesOneEditorPerWorkspaceUntilItEnds) {
  fs::path started = engine_.root() / "started";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  // The echo tells the test that the script has run, and the long sleep keeps the fake editor
  // alive until it is killed.
  engine_.behave("echo started > '" + started.string() + "'\nsleep 1000\n");
  EXPECT_EQ(call("is_unreal_editor_running").body, "false");
  ASSERT_TRUE(children_running().empty());
  ASSERT_EQ(call("launch_unreal_editor").body, "null");
  std::vector<pid_t> first = children_running();
  // Exactly one child runs, and it is the one the map holds.
  ASSERT_EQ(first, std::vector<pid_t>{launched_pid()});
  // Waits for the script to reach its echo before its arguments are looked at.
  EXPECT_EQ(read_fifo(started), "started\n");
  EXPECT_EQ(engine_.argv_of("UnrealEditor.exe"), std::vector<std::string>{project_.string()});
  EXPECT_EQ(call("is_unreal_editor_running").body, "true");
  EXPECT_TRUE(editor_running_for(*state_->unlocked().editor_processes, "ws-1"));
  EXPECT_FALSE(editor_running_for(*state_->unlocked().editor_processes, "ws-2"));

  // A second launch succeeds but starts nothing: the same single child is still there.
  ASSERT_EQ(call("launch_unreal_editor").body, "null");
  EXPECT_EQ(children_running(), first);
  EXPECT_EQ(launched_pid(), first[0]);

  stop_and_wait(first[0]);
  // This call finds the ended editor, reaps it and erases its entry, which the next line checks.
  EXPECT_EQ(call("is_unreal_editor_running").body, "false");
  EXPECT_TRUE(state_->unlocked().editor_processes->by_workspace.empty());

  ASSERT_EQ(call("launch_unreal_editor").body, "null");
  std::vector<pid_t> second = children_running();
  ASSERT_EQ(second, std::vector<pid_t>{launched_pid()});
  // The second editor must be waited for as well, since its echo blocks until the pipe is read.
  EXPECT_EQ(read_fifo(started), "started\n");
  EXPECT_NE(second, first);
  stop_and_wait(second[0]);

  // Without a repository the question still succeeds, with false.
  state_->unlocked().current_repo.reset();
  EXPECT_EQ(call("is_unreal_editor_running").body, "false");
}

// The cases build on each other, as nothing is put back. Each takes away something that launching
// checks earlier than what the previous case removed, so the reply changes every time and the
// order of the checks is tested too. Reordering the cases would break them.
TEST_F(EditorCommandsTest, LaunchRefusesWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json reply;
  };
  const std::string editor = (engine_.root() / "Engine/Binaries/Win64/UnrealEditor.exe").string();
  const Case cases[] = {
      {"no editor",
       [&] { fs::remove(editor); },
       {{"error", "File error: Editor not found at: " + editor}, {"code", "FILE_ERROR"}}},
      {"no engine",
       [&] { fs::remove(config_path()); },
       {{"error", "Configuration error: Unreal Engine path not configured. Please set it first."},
        {"code", "CONFIG_ERROR"}}},
      {"no project",
       [&] { fs::remove(project_); },
       {{"error", "File error: No .uproject file found"}, {"code", "FILE_ERROR"}}},
      {"no workspace",
       [&] { state_->unlocked().current_repo.reset(); },
       {{"error", "Repository not found: No repository open"}, {"code", "REPO_NOT_FOUND"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    IpcReply reply = call("launch_unreal_editor");
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(body(reply), c.reply);
  }
  // The command reports a poisoned map as an error, while editor_running_for answers plain false.
  state_->unlocked().editor_processes->poisoned = true;
  EXPECT_EQ(body(call("is_unreal_editor_running"))["error"],
            "Internal error: editor process state is poisoned");
  EXPECT_FALSE(editor_running_for(*state_->unlocked().editor_processes, ""));
}

// An absent uproject or modules text means that file is not written at all, which differs from one
// with useless content.
struct CompileCase {
  const char* name;
  std::optional<std::string> uproject;
  std::optional<std::string> modules;  // Binaries/Win64/UnrealEditor.modules
  std::vector<const char*> libraries;  // present beside it
  bool needs;
};

TEST_F(EditorCommandsTest, TellsWhetherTheModulesMustBeCompiled) {
  const std::string cpp = R"({"Modules":[{"Name":"Game"}]})";
  const std::string listing =
      R"({"BuildId":"1","Modules":{"Game":"UnrealEditor-Game.so","Tools":"UnrealEditor-Tools.so"}})";
  const CompileCase cases[] = {
      {"no project", std::nullopt, std::nullopt, {}, false},
      {"blueprint only", R"({"EngineAssociation":"5.3"})", std::nullopt, {}, false},
      {"empty modules", R"({"Modules":[]})", std::nullopt, {}, false},
      {"code, no module list", cpp, std::nullopt, {}, true},
      {"code, every library",
       cpp,
       listing,
       {"UnrealEditor-Game.so", "UnrealEditor-Tools.so"},
       false},
      {"code, one missing", cpp, listing, {"UnrealEditor-Game.so"}, true},
      {"code, a number ignored", cpp, R"({"Modules":{"Game":"G.so","Odd":7}})", {"G.so"}, false},
      {"code, byte-order mark",
       cpp,
       "\xEF\xBB\xBF{\"Modules\":{\"Game\":\"G.so\"}}",
       {"G.so"},
       false},
      {"code, list not JSON", cpp, "{", {}, true},
      {"code, modules not an object", cpp, R"({"Modules":["G.so"]})", {"G.so"}, true},
      {"code, a folder in a library's place", cpp, R"({"Modules":{"Game":"Sub"}})", {}, true},
  };
  // Binaries and the project file are removed first, so no library or list from one case can
  // satisfy the next.
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(workspace_.path() / "Binaries");
    fs::remove(project_);
    if (c.uproject)
      write_project(*c.uproject);
    fs::path folder = workspace_.path() / "Binaries/Win64";
    if (c.modules)
      write_text(folder / "UnrealEditor.modules", *c.modules);
    for (const char* lib : c.libraries)
      write_text(folder / lib, "");
    // Gives the last case a real folder named "Sub" where a library is expected. It also means the
    // Win64 folder exists in every case, so a missing list is tested apart from a missing folder.
    fs::create_directories(folder / "Sub");
    IpcReply reply = call("unreal_needs_compile");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, c.needs ? "true" : "false");
  }
  // A broken project file must give an error, not an answer of true or false.
  write_project("not json");
  EXPECT_EQ(body(call("unreal_needs_compile"))["code"], "INVALID_RESPONSE");
}

TEST_F(EditorCommandsTest, OpensTheFolderWithTheOpenerOnThePath) {
  testing::TempDir bin;
  fs::path fifo = bin.path() / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script prints each argument followed by a bar, so the expected "folder|" also proves that
  // exactly one argument arrived, with any spaces intact.
  write_text(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + fifo.string() + "'\n");
  // The search accepts only an executable file, so the script needs this permission.
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  // The first entry does not exist, which shows that the search goes on to the next one.
  env_["PATH"] = "/nonexistent:" + bin.path().string();
  build();
  ASSERT_EQ(call("open_project_folder").body, "null");
  EXPECT_EQ(read_fifo(fifo), workspace_.path().string() + "|");

  env_["PATH"] = "/nonexistent";
  build();
  EXPECT_EQ(body(call("open_project_folder")),
            (Json{{"error", "Internal error: Failed to open folder: No such file or directory"},
                  {"code", "INTERNAL_ERROR"}}));
}

// Revisions 0 and -1 are refused for their numbers, though no account is signed in. Only the valid
// pair 3 and 7 gets as far as the account check, which proves the order.
TEST_F(EditorCommandsTest, DiffRefusesBeforeAnythingElse) {
  struct Case {
    Json args;
    Json reply;
  };
  const Case cases[] = {
      {{{"path", "Content/A.uasset"}, {"fromRevision", 0}, {"toRevision", 7}},
       {{"error",
         "Configuration error: Need two committed revisions to diff (pick a base revision)."},
        {"code", "CONFIG_ERROR"}}},
      {{{"path", "Content/A.uasset"}, {"fromRevision", 3}, {"toRevision", -1}},
       {{"error",
         "Configuration error: Need two committed revisions to diff (pick a base revision)."},
        {"code", "CONFIG_ERROR"}}},
      {{{"path", "Content/A.uasset"}, {"fromRevision", 3}, {"toRevision", 7}},
       {{"error", "Not authenticated"}, {"code", "NOT_AUTHENTICATED"}}},
  };
  for (const Case& c : cases) {
    IpcReply reply = call("diff_uasset_in_unreal", c.args);
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(body(reply), c.reply);
  }
}

}  // namespace
}  // namespace quarvane::desktop
