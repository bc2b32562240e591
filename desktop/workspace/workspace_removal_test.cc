// rename_workspace and delete_workspace.
#include "common/file_attributes.h"
#include "desktop/workspace/workspace_commands_test_support.h"
#include "log_capture.h"
#include "workspace/checkouts.h"
#include "workspace/config_records.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Puts workspaces straight into the state instead of opening them by command, so each test chooses
// the checkout records and the server address itself.
class WorkspaceRemovalTest : public WorkspaceCommandsTest {
 protected:
  // A workspace open as a tab, with `checked_out` in its records.
  Repository open_workspace(const std::string& name, const std::vector<std::string>& checked_out,
                            const std::string& server_url = "") {
    // This text has no name or server_url, so open_repository would refuse it. It is enough here,
    // where the commands under test need the folder, its ".quarvane" and a file to update.
    const fs::path root = workspace_with(name, "[repository]\nid = \"" + repo_id_ + "\"\n");
    Repository repo{"ws-" + name,
                    state_->unlocked().active_account.value_or(""),
                    name,
                    repo_id_,
                    "game",
                    server_url.empty() ? server_->url() : server_url,
                    root.string(),
                    {},
                    0};
    // Writes local records and takes no lock on the server; a test that needs a real lock checks
    // the file out through ana_ first.
    workspace::update_checkouts(root, repo.workspace_id, checked_out, {});
    AppState& state = state_->unlocked();
    // The same workspace goes into three places as separate copies, which are the ones that rename
    // and delete have to keep in step.
    state.open_tabs.push_back(repo);
    state.recent_repos.push_back(repo);
    state.current_repo = repo;
    return repo;
  }
  // Which of the test's paths the server shows locked.
  std::vector<std::string> held_locks() {
    // Asks the server directly as ana, so the answer does not rest on what the commands have
    // recorded locally.
    auto status = ana_->file_status(repo_id_, {"Content/A.uasset"});
    EXPECT_TRUE(status);
    std::vector<std::string> out;
    // A failed request gives an empty list, which would look like "no locks"; the expectation
    // above makes that failure visible.
    for (const LocalFileEntry& entry : status.value_or(std::vector<LocalFileEntry>{})) {
      if (entry.locked_by)
        out.push_back(entry.path);
    }
    return out;
  }
};

TEST_F(WorkspaceRemovalTest, RenameChangesStateConfigurationAndTheWorkspaceFile) {
  sign_in_ana();
  Repository repo = open_workspace("w", {});
  // An empty name is accepted as well; the second rename then replaces it.
  ASSERT_TRUE(call("rename_workspace", {{"workspaceId", repo.workspace_id}, {"newName", ""}}).ok);
  ASSERT_TRUE(
      call("rename_workspace", {{"workspaceId", repo.workspace_id}, {"newName", "Renamed"}}).ok);
  EXPECT_EQ(call("get_repository").body["workspace_name"], "Renamed");
  // The helper wrote no [workspace] table, so the rename must have added one, with the workspace's
  // id as well as the new name.
  auto config =
      workspace::decode_toml_config(read(fs::path(repo.local_path) / ".quarvane/config.toml"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->workspace->name, "Renamed");
  EXPECT_EQ(config->workspace->id, repo.workspace_id);
  // Loads the configuration from disk again, which shows that the recent list was copied over
  // before the save and not just changed in memory.
  EXPECT_EQ(load_app_config_in(config_.path(), server_->url(), "ana")
                ->recent_repositories[0]
                .workspace_name,
            "Renamed");

  // The entry is still in the recent list, but rename goes by the open tabs, so it answers "not
  // found".
  state_->unlocked().open_tabs.clear();  // only among the recent ones now
  Answer missing = call("rename_workspace", {{"workspaceId", repo.workspace_id}, {"newName", "x"}});
  EXPECT_EQ(missing.body["error"],
            "Repository not found: Workspace " + repo.workspace_id + " not found");
}

// A configuration that cannot be written is said in the log; the command
// still answers, its change kept in memory.
TEST_F(WorkspaceRemovalTest, AConfigurationThatCannotBeSavedIsLogged) {
  sign_in_ana();
  Repository renamed = open_workspace("r", {});
  Repository deleted = open_workspace("d", {});
  // A regular file stands where a folder would have to be, so the folder below it cannot be made
  // whoever runs the test; taking away permissions would not stop a privileged user.
  std::ofstream(config_.path() / "blocker") << "a file where a folder must be";
  // Redirected after both workspaces are set up, so the saves made by the two commands below are
  // the ones that fail.
  state_->unlocked().config_folder = config_.path() / "blocker" / "config";
  quarvane::testing::LogCapture log;

  ASSERT_TRUE(
      call("rename_workspace", {{"workspaceId", renamed.workspace_id}, {"newName", "Renamed"}}).ok);
  EXPECT_TRUE(log.contains("rename_workspace: failed to save the config", log::Level::kWarn));
  // The folder has been removed by the time the save fails, so the command must still answer with
  // success.
  ASSERT_TRUE(call("delete_workspace", {{"workspaceId", deleted.workspace_id}}).ok);
  EXPECT_TRUE(log.contains("delete_workspace: failed to save the config", log::Level::kWarn));
}

TEST_F(WorkspaceRemovalTest, RefusedPathsTouchNothing) {
  sign_in_ana();
  // Exists but has no ".quarvane", so it gets past the path checks and is stopped by the last one.
  const fs::path plain = folders_.path() / "plain";
  fs::create_directories(plain);
  // The paths fail at different checks: "relative/ws" is not absolute, "/" has nothing after the
  // root, and "/tmp/.." turns into "/" once resolved. Where the backslash is an ordinary
  // character, the last two before the plain folder are relative names.
  struct Case {
    std::string local_path;
    std::string error;
  } cases[] = {
      {"relative/ws", "Invalid path: refusing to delete unsafe path: relative/ws"},
      {"/", "Invalid path: refusing to delete unsafe path: /"},
      {"/tmp/..", "Invalid path: refusing to delete unsafe path: /tmp/.."},
      {"C:\\", "Invalid path: refusing to delete unsafe path: C:\\"},
      {"\\\\server\\share", "Invalid path: refusing to delete unsafe path: \\\\server\\share"},
      {plain.string(), "Invalid path: refusing to delete " + plain.string() +
                           ": not a Quarvane workspace (no .quarvane directory)"},
  };
  for (const Case& c : cases) {
    // Put in the recent list alone, with no tab, so delete_workspace has to find it through its
    // second search.
    state_->unlocked().recent_repos = {
        Repository{"ws-x", "", "x", repo_id_, "game", server_->url(), c.local_path, {}, 0}};
    Answer a = call("delete_workspace", {{"workspaceId", "ws-x"}});
    EXPECT_EQ(a.body["error"], c.error) << c.local_path;
  }
  EXPECT_TRUE(fs::exists(plain));
  // An unknown id ends the command before any path is looked at.
  EXPECT_EQ(call("delete_workspace", {{"workspaceId", "nope"}}).body["error"],
            "Repository not found: workspace nope not found");
}

TEST_F(WorkspaceRemovalTest, DeletesReadOnlyFilesThenReleasesTheLocks) {
  sign_in_ana();
  // Takes a real lock on the server, so that its release can be seen from outside afterwards.
  ASSERT_TRUE(ana_->checkout(repo_id_, {"Content/A.uasset"}));
  Repository repo = open_workspace("w", {"Content/A.uasset"});
  const fs::path root = repo.local_path;
  fs::create_directories(root / "Content/Deep");
  std::ofstream(root / "Content/A.uasset") << "a";
  std::ofstream(root / "Content/Deep/B.uasset") << "b";
  // Read-only and two folders down, so it is reached only by a walk through the whole tree.
  ASSERT_TRUE(common::set_readonly(root / "Content/Deep/B.uasset", true));
  // Points to the folder that holds this workspace. Following it would lead back into the tree and
  // to everything beside it.
  fs::create_directory_symlink(folders_.path(), root / "Link");  // never followed

  Answer a = call("delete_workspace", {{"workspaceId", repo.workspace_id}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  // Null means that there was no warning, so each lock was released.
  EXPECT_TRUE(a.body.is_null());
  EXPECT_FALSE(fs::exists(root));
  // The link is gone with the workspace, while the folder it pointed to is still there.
  EXPECT_TRUE(fs::exists(folders_.path()));
  EXPECT_TRUE(held_locks().empty());
  EXPECT_TRUE(call("get_open_tabs").body["tabs"].empty());
  EXPECT_TRUE(
      load_app_config_in(config_.path(), server_->url(), "ana")->recent_repositories.empty());
}

TEST_F(WorkspaceRemovalTest, LocksThatCannotBeReleasedGiveAWarning) {
  sign_in_ana();
  // A workspace of a server no session is signed in to: its locks are not
  // asked about with this session's token.
  Repository elsewhere = open_workspace("elsewhere", {"a", "b"}, "https://localhost:1");
  (void)requests();
  // Two records and no session for that address: the client stays an error, the folder is deleted
  // all the same, and the number in the warning is that of the records.
  Answer a = call("delete_workspace", {{"workspaceId", elsewhere.workspace_id}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(a.body, "Workspace deleted; 2 lock(s) could not be released");
  EXPECT_FALSE(fs::exists(elsewhere.local_path));
  // The warning must come without a single request, not from one that was refused.
  EXPECT_TRUE(requests().empty());

  // Nothing is checked out here, so there is nothing to release and nothing to warn about.
  Repository none = open_workspace("none", {});
  Answer quiet = call("delete_workspace", {{"workspaceId", none.workspace_id}});
  EXPECT_TRUE(quiet.body.is_null());
  EXPECT_TRUE(requests().empty());
}

TEST_F(WorkspaceRemovalTest, AFailedDeleteKeepsItsLocksAndItsTab) {
  sign_in_ana();
  ASSERT_TRUE(ana_->checkout(repo_id_, {"Content/A.uasset"}));
  Repository repo = open_workspace("w", {"Content/A.uasset"});
  // Named: a braced or lambda temporary handed to a coroutine is destroyed
  // twice by g++ 12.
  TreeRemover busy = [](const fs::path&) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  // Calls the coroutine directly, because the registered command always uses the real remover.
  CommandContext ctx{state_, sink_, &runtime_, services_};
  std::string id = repo.workspace_id;
  // Runs on the test's runtime, while get() blocks this thread until the result is there.
  auto failed = asio::co_spawn(runtime_.executor(), delete_workspace_with(ctx, watcher_, id, busy),
                               asio::use_future)
                    .get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "could not delete " + repo.local_path + ": Device or resource busy");
  // The lock is still held on the server, and below the tab is still open: the error returns
  // before either is touched.
  EXPECT_EQ(held_locks(), std::vector<std::string>{"Content/A.uasset"});
  EXPECT_EQ(call("get_open_tabs").body["tabs"].size(), 1u);
}

TEST_F(WorkspaceRemovalTest, TheWatcherOfTheWorkspaceIsReleased) {
  sign_in_ana();
  Repository repo = open_workspace("w", {});
  fs::create_directories(fs::path(repo.local_path) / "Content");
  const fs::path unrelated = folders_.path() / "unrelated";
  fs::create_directories(unrelated);
  // Tries the watcher alone first: a folder beside the workspace keeps its watch, one inside it
  // loses it.
  struct Case {
    fs::path watched;
    bool released;
  } cases[] = {
      {unrelated, false},
      {fs::path(repo.local_path) / "Content", true},
  };
  for (const Case& c : cases) {
    watcher_->start(c.watched, nullptr);
    ASSERT_TRUE(watcher_->watched()) << c.watched;
    // The return value says whether a watch was ended, and the next line checks that it tells the
    // truth.
    EXPECT_EQ(watcher_->release_covering(repo.local_path), c.released) << c.watched;
    EXPECT_EQ(watcher_->watched().has_value(), !c.released);
  }
  // A watch on a parent covers the workspace too, so deleting through the command must end it as
  // well.
  watcher_->start(folders_.path(), nullptr);  // a parent of the workspace
  ASSERT_TRUE(call("delete_workspace", {{"workspaceId", repo.workspace_id}}).ok);
  EXPECT_FALSE(watcher_->watched());
}

}  // namespace
}  // namespace quarvane::desktop

namespace quarvane::desktop {
namespace {

TEST_F(WorkspaceCommandsTest, WatchingCommandsAnswerNullAtOnce) {
  // The second path does not exist. It gets the same null answer as the first, but no watch stands
  // afterwards, not even the one from the first case.
  struct Case {
    std::string path;
    bool watched;
  } cases[] = {{folders_.path().string(), true}, {(folders_.path() / "missing").string(), false}};
  for (const Case& c : cases) {
    Answer started = call("start_watching", {{"path", c.path}});
    ASSERT_TRUE(started.ok) << started.body.dump();
    EXPECT_TRUE(started.body.is_null());
    EXPECT_EQ(watcher_->watched().has_value(), c.watched) << c.path;
  }
  // The missing folder has left nothing watched, so this also shows that stopping without a watch
  // is no error.
  EXPECT_TRUE(call("stop_watching").body.is_null());
  EXPECT_FALSE(watcher_->watched());
  EXPECT_FALSE(call("start_watching").ok);  // the path is required
}

}  // namespace
}  // namespace quarvane::desktop
