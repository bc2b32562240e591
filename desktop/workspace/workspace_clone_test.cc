// clone_repository and create_repository_from_folder against the test server.
#include <unistd.h>

#include "common/file_attributes.h"
#include "desktop/workspace/workspace_commands_test_support.h"
#include "workspace/ignore_rules.h"
#include "workspace/snapshots.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The tests commit before they sign in because commit() uploads through ana_ and not through the
// desktop state, so the commands under test see only what is already on the server.
class WorkspaceCloneTest : public WorkspaceCommandsTest {
 protected:
  // Sends the id as a JSON integer, so repo_id_ must be decimal text. The extra arguments are
  // merged last, so a key given there replaces the default of the same name.
  Answer clone(const fs::path& root, IpcJson extra = IpcJson::object()) {
    IpcJson args = {
        {"repoId", std::stoll(repo_id_)}, {"repoName", "game"}, {"localPath", root.string()}};
    args.update(extra);
    return call("clone_repository", args);
  }
};

TEST_F(WorkspaceCloneTest, DownloadsRecordsAndOpens) {
  commit({{"Content/A.uasset", "aaa"}, {"Content/Maps/B.umap", "bbbb"}});
  sign_in_ana();
  const fs::path root = folders_.path() / "ws";
  Answer a = clone(root);  // the id as a JSON number
  ASSERT_TRUE(a.ok) << a.body.dump();
  // The id went out as a number and comes back as the string form.
  EXPECT_EQ(a.body["id"], repo_id_);
  EXPECT_EQ(a.body["workspace_name"], "game");
  EXPECT_EQ(a.body["server_url"], server_->url());
  // One commit was made, so the newest revision is 1, and it is recorded because both files
  // arrived.
  EXPECT_EQ(a.body["last_synced_revision"], 1);
  EXPECT_EQ(read(root / "Content/Maps/B.umap"), "bbbb");
  EXPECT_TRUE(common::is_readonly(root / "Content/A.uasset").value());
  EXPECT_EQ(read(root / ".quarvaneignore"), workspace::kDefaultIgnoreText);
  const auto snapshots = workspace::load_snapshots(root).files;
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots.at("Content/A.uasset").revision, 1);
  auto config = workspace::load_workspace_config(root);
  ASSERT_TRUE(config);
  // The id in the reply, the one in config.toml and the one get_repository reports must agree,
  // which shows that the clone also made the workspace the open one.
  EXPECT_EQ(config->workspace_id, a.body["workspace_id"]);
  EXPECT_EQ(config->owner, "ana");
  EXPECT_EQ(config->last_synced_revision, 1);
  EXPECT_EQ(call("get_repository").body["workspace_id"], a.body["workspace_id"]);
  // One event of this name is enough; how many arrive is not checked.
  bool progress = false;
  for (const RecordedEvent& e : sink_->events())
    progress = progress || e.name == "download-progress";
  EXPECT_TRUE(progress);
}

TEST_F(WorkspaceCloneTest, SkipDownloadSetsUpOnly) {
  commit({{"a.txt", "a"}});
  sign_in_ana();
  const fs::path root = folders_.path() / "ws";
  Answer a = clone(root, {{"skipDownload", true}, {"workspaceName", "mine"}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(a.body["workspace_name"], "mine");
  // The server is at revision 1, but no file was fetched, so the workspace must still count as
  // never synced.
  EXPECT_EQ(a.body["last_synced_revision"], 0);
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  // commit() drops its own upload requests from the log before it returns, so a files request
  // found here can only come from the clone.
  for (const auto& r : requests())
    EXPECT_EQ(r["path"].get<std::string>().find("/api/files/"), std::string::npos) << r.dump();
}

// A file in the folder that holds the user's edit survives the clone, and
// the revision is recorded only once every file has arrived.
TEST_F(WorkspaceCloneTest, KeepsLocalEditsAndRecordsNoRevisionThen) {
  commit({{"a.txt", "server a"}, {"b.txt", "server b"}});
  sign_in_ana();
  const fs::path root = folders_.path() / "ws";
  fs::create_directories(root);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // clone looks at them.
  std::ofstream(root / "a.txt") << "my edit";
  Answer a = clone(root);
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(read(root / "a.txt"), "my edit");
  EXPECT_EQ(read(root / "b.txt"), "server b");
  // b.txt arrived but a.txt was held back, so the revision stays 0 instead of 1, and only b.txt
  // gets a snapshot.
  EXPECT_EQ(a.body["last_synced_revision"], 0);
  const auto snapshots = workspace::load_snapshots(root).files;
  EXPECT_FALSE(snapshots.contains("a.txt"));
  EXPECT_TRUE(snapshots.contains("b.txt"));
}

// Each case prepares a folder whose config names workspace "ws-old" at revision 5, then clones
// into it. A matching repository and owner means the existing workspace is taken over; a different
// one means refusal.
TEST_F(WorkspaceCloneTest, AFolderHoldingAWorkspace) {
  sign_in_ana();
  struct Case {
    std::string name;
    std::string repo_id;  // "" for the repository cloned
    // With "" the config names no owner, which does not block the clone; the owner is then filled
    // in as "ana".
    std::string owner;
    bool kept;
  } cases[] = {
      {"same workspace", "", "ana", true},
      {"same workspace, no owner", "", "", true},
      {"another repository", "999", "ana", false},
      {"another owner", "", "bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = folders_.path() / c.name;
    const std::string text = workspace::workspace_config_text(
        c.repo_id.empty() ? repo_id_ : c.repo_id, "game", server_->url(), "ws-old", "old", c.owner);
    workspace_with(c.name, workspace::with_last_synced_revision(text, 5) +
                               "\n[unreal]\nengine_path = \"/opt/UE\"\n");
    // Kept to prove that a refused clone leaves the config byte for byte as it was.
    const std::string before = read(root / ".quarvane/config.toml");
    Answer a = clone(root, {{"skipDownload", true}});
    if (!c.kept) {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.body["code"], "SERVER_ERROR");
      EXPECT_EQ(read(root / ".quarvane/config.toml"), before);
      continue;
    }
    ASSERT_TRUE(a.ok) << a.body.dump();
    EXPECT_EQ(a.body["workspace_id"], "ws-old");
    // Staying at 5 and keeping the engine_path line show that the old config is carried on, since
    // a freshly written one would have neither.
    EXPECT_EQ(a.body["last_synced_revision"], 5);
    EXPECT_NE(read(root / ".quarvane/config.toml").find("engine_path"), std::string::npos);
    EXPECT_EQ(workspace::load_workspace_config(root)->owner, "ana");
  }
}

// A clone that fails leaves the folder as it found it, so the next clone of
// another repository into it is not refused as a folder holding a workspace.
TEST_F(WorkspaceCloneTest, AFailedCloneLeavesTheFolderAsItFoundIt) {
  commit({{"Content/A.uasset", "aaa"}});
  sign_in_ana();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::vector<std::string> found;  // what the folder holds before and after
  } cases[] = {
      {"no folder", [](const fs::path&) {}, {}},
      {"empty folder", [](const fs::path& root) { fs::create_directories(root); }, {}},
      {"a folder with the user's file",
       [](const fs::path& root) {
         fs::create_directories(root);
         std::ofstream(root / "notes.txt") << "mine";
       },
       {"notes.txt"}},
  };
  // Lists everything below the folder as sorted relative paths, since directory order is
  // unspecified. For a missing folder the iterator sets ec, the loop does not run and the list is
  // empty, just as for an empty folder.
  auto listing = [](const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra "ws" level means that in the first case the parent folder does not exist either.
    const fs::path root = folders_.path() / c.name / "ws";
    c.arrange(root);
    Answer unknown = call("clone_repository",
                          {{"repoId", 999}, {"repoName", "nope"}, {"localPath", root.string()}});
    ASSERT_FALSE(unknown.ok);
    // The listing cannot tell a missing folder from an empty one, so existence is checked apart.
    // For "no folder" both sides are false and the folder must be absent; for the other two it
    // must still be there.
    EXPECT_EQ(fs::exists(root), !c.found.empty() || c.name != "no folder");
    EXPECT_EQ(listing(root), c.found);
    // Cloning the real repository into the same folder would be refused if the failed attempt had
    // left a config for repository 999 behind.
    Answer real = clone(root);
    ASSERT_TRUE(real.ok) << real.body.dump();
    EXPECT_EQ(read(root / "Content/A.uasset"), "aaa");
  }
}

TEST_F(WorkspaceCloneTest, CreateFromFolderChecksBeforeTheServer) {
  const fs::path existing = folders_.path() / "project";
  fs::create_directories(existing / "Content");
  std::ofstream(existing / "Content/Level.umap") << "level";
  // Folder and name are both valid here, so the missing sign-in is the only reason to fail.
  EXPECT_EQ(call("create_repository_from_folder", {{"localPath", existing.string()}, {"name", "x"}})
                .body["code"],
            "NOT_AUTHENTICATED");
  sign_in_ana();
  workspace_with("already", "[repository]\n");
  // The first name holds only a space, a tab and the ideographic space U+3000, so the blank check
  // has to know more than ASCII whitespace. The "already" folder is refused although its config
  // has no repository id.
  struct Case {
    std::string path;
    std::string name;
    std::string error;
  } cases[] = {
      {existing.string(), " \t\u3000", "Server error: Repository name is required"},
      {(folders_.path() / "missing").string(), "x",
       "Repository not found: Folder does not exist: " + (folders_.path() / "missing").string()},
      {(folders_.path() / "already").string(), "x",
       "Server error: This folder is already a Quarvane repository - use \"Open Local "
       "Repository\" instead."},
  };
  (void)requests();
  for (const Case& c : cases) {
    Answer a = call("create_repository_from_folder", {{"localPath", c.path}, {"name", c.name}});
    EXPECT_EQ(a.body["error"], c.error) << c.path;
  }
  // The log was emptied just before the loop, so a request left here means a refused call reached
  // the server.
  for (const auto& r : requests())
    ADD_FAILURE() << r.dump();

  // The folder used in the blank-name case now succeeds, and "  New Game " is stored trimmed.
  Answer made = call("create_repository_from_folder",
                     {{"localPath", existing.string()}, {"name", "  New Game "}});
  ASSERT_TRUE(made.ok) << made.body.dump();
  EXPECT_EQ(made.body["name"], "New Game");
  EXPECT_NE(made.body["id"], repo_id_);
  EXPECT_EQ(read(existing / "Content/Level.umap"), "level");
  // The user's own file stays writable, whereas a cloned file is read-only.
  EXPECT_FALSE(common::is_readonly(existing / "Content/Level.umap").value());
  EXPECT_EQ(workspace::load_workspace_config(existing)->repository_id, made.body["id"]);
}

TEST_F(WorkspaceCloneTest, CreateFromAFolderItCannotWriteCreatesNothing) {
  // Permission bits do not stop the superuser, so the write would succeed and the test would prove
  // nothing.
  if (::geteuid() == 0)
    GTEST_SKIP() << "the superuser writes anywhere";
  sign_in_ana();
  const fs::path locked = folders_.path() / "locked";
  fs::create_directories(locked);
  // Read and execute let the command look into the folder but not create anything in it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  (void)requests();
  Answer a = call("create_repository_from_folder", {{"localPath", locked.string()}, {"name", "x"}});
  // Given back before the checks, so that cleanup does not meet a locked folder.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(a.body["code"], "FILE_ERROR");
  // An empty log shows that the folder was found unwritable before the server was asked to create
  // a repository.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quarvane::desktop
