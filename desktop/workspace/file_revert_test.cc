// revert_files: committed files get the server's version back before their
// locks and records go; a file whose restore fails keeps all three, and a
// file the server never had keeps its content.
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands_test_support.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// One file for each state a committed file can be in when it is reverted: edited, unchanged, gone
// from disk, and behind the server. SetUp only makes the last of these; the tests edit or remove
// the others themselves.
constexpr const char* kPaths[] = {"Content/Edited.uasset", "Content/Clean.uasset",
                                  "Content/Missing.uasset", "Content/Stale.uasset"};

class FileRevertTest : public CheckoutCommandsTest {
 protected:
  // The order matters: the files must be committed before revision_of can give synced a revision
  // to record. The second commit comes last, so the snapshot of Stale keeps a revision below the
  // server's, which is one of the conditions needs_restore looks for.
  void SetUp() override {
    CheckoutCommandsTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so it has to be checked for
    // here before the server is used.
    if (HasFatalFailure())
      return;
    std::map<std::string, std::string> files;
    for (const char* path : kPaths)
      files[path] = std::string("server ") + path;
    commit(files);
    sign_in_ana();
    open_workspace("w", {});
    for (const char* path : kPaths)
      synced(path, std::string("server ") + path, revision_of(path));
    // A newer revision of one file that this workspace has not synced.
    commit({{"Content/Stale.uasset", "newer"}});
  }
  std::vector<std::string> all() { return {std::begin(kPaths), std::end(kPaths)}; }
  // Loads the store anew on each call, so it shows what a command has saved. It needs a store with
  // at least one changelist.
  std::vector<std::string> default_files() {
    return load_changelist_store(open_->local_path, open_->workspace_id).changelists[0].files;
  }
};

TEST_F(FileRevertTest, CommittedFilesGetTheServerVersionThenLetGo) {
  ASSERT_TRUE(call("checkout_files", {{"paths", all()}}).ok);
  edit("Content/Edited.uasset", "my edit");
  // A missing file is restored before its snapshot is even compared, as needs_restore tests for
  // existence first.
  fs::remove(fs::path(open_->local_path) / "Content/Missing.uasset");
  // Never committed: only here.
  std::ofstream(fs::path(open_->local_path) / "Content/New.uasset") << "only mine";

  // New.uasset has no revision on the server, so the plan lists it as never committed: it is
  // released with the others, but nothing is downloaded over it.
  std::vector<std::string> paths = all();
  paths.push_back("Content/New.uasset");
  Answer answer = call("revert_files", {{"paths", paths}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();

  struct Case {
    const char* path;
    std::string content;
  } cases[] = {
      {"Content/Edited.uasset", "server Content/Edited.uasset"},
      {"Content/Clean.uasset", "server Content/Clean.uasset"},
      {"Content/Missing.uasset", "server Content/Missing.uasset"},
      {"Content/Stale.uasset", "newer"},
  };
  // Loaded after the command, so these are the revisions it recorded and not those from SetUp.
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(open_->local_path);
  for (const Case& c : cases) {
    EXPECT_EQ(content(c.path), c.content) << c.path;
    EXPECT_FALSE(writable(c.path)) << c.path;
    EXPECT_EQ(lock_holder(c.path), "") << c.path;
    EXPECT_FALSE(workspace::is_modified_since_snapshot(open_->local_path, c.path, snapshots))
        << c.path;
    // An unchanged file is planned with revision 0, meaning keep the recorded one; this would fail
    // if that 0 were written to the snapshot as a revision.
    EXPECT_EQ(workspace::snapshot_revision(snapshots, c.path), revision_of(c.path)) << c.path;
  }
  EXPECT_EQ(content("Content/New.uasset"), "only mine");
  // Only the plan's committed files are made read-only, so this one stays open to edits though it
  // was released too.
  EXPECT_TRUE(writable("Content/New.uasset"));
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(default_files().empty());
  // Iterating a folder that does not exist would throw, so this reports a missing folder as a
  // plain failure first.
  EXPECT_TRUE(fs::directory_entry(fs::path(open_->local_path) / "Content").exists());
  // A restore writes through a temporary file beside the target, and none may be left behind.
  for (const auto& entry : fs::directory_iterator(fs::path(open_->local_path) / "Content"))
    EXPECT_FALSE(entry.path().string().ends_with(".qvtmp")) << entry.path();
}

// The server names a committed file's state in words of its own; the file
// is known as committed by the revision it reports, whatever the word.
TEST_F(FileRevertTest, ACommittedFileIsRestoredWhateverTheServerCallsItsState) {
  // The word "deleted" is not in the list because it is the one state that restore_server_versions
  // takes as having no content to restore. Each round checks the file out again, since the revert
  // before it gave up the lock and set the read-only bit.
  for (const char* state : {"modified", "locked", "out_of_date", "pristine", "tracked"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/Edited.uasset"}}}).ok);
    edit("Content/Edited.uasset", "my edit");
    // Replaces only the state of the first row in the status answer and leaves its revision alone.
    // If the plan went by the word, an unknown one would put the file among the never committed,
    // and it would keep "my edit" and stay writable.
    auto lie = json::parse_json(std::string(R"({"lies":[{"route":"POST /api/files/*/status",
        "lie":"patch","set":{"/data/0/state":")") +
                                state + R"("}}]})");
    ASSERT_TRUE(lie);
    ASSERT_TRUE(ana_->request<json::JsonValue>("POST", "/__test/hostile", *lie));
    Answer answer = call("revert_files", {{"paths", {"Content/Edited.uasset"}}});
    ASSERT_TRUE(answer.ok) << answer.body.dump();
    EXPECT_EQ(content("Content/Edited.uasset"), "server Content/Edited.uasset");
    EXPECT_FALSE(writable("Content/Edited.uasset"));
    EXPECT_EQ(lock_holder("Content/Edited.uasset"), "");
    EXPECT_TRUE(records().empty());
  }
}

// Only the content route fails, so the status request and the release still work. The plan then
// holds Edited as failed and Clean as committed with revision 0; just Clean is released, and the
// command reports the failure after the local records are updated.
TEST_F(FileRevertTest, AFailedRestoreKeepsTheEditTheLockAndTheRecord) {
  ASSERT_TRUE(
      call("checkout_files", {{"paths", {"Content/Edited.uasset", "Content/Clean.uasset"}}}).ok);
  edit("Content/Edited.uasset", "my edit");
  faults(R"({"rules":[{"route":"GET /api/files/*/content","fault":"status","status":500,
            "always":true}]})");
  Answer answer =
      call("revert_files", {{"paths", {"Content/Edited.uasset", "Content/Clean.uasset"}}});
  EXPECT_FALSE(answer.ok);
  // The message ends with the first failure, which begins with the path of its file.
  EXPECT_NE(answer.body["error"].get<std::string>().find("Content/Edited.uasset"),
            std::string::npos)
      << answer.body.dump();
  EXPECT_EQ(content("Content/Edited.uasset"), "my edit");
  EXPECT_TRUE(writable("Content/Edited.uasset"));
  EXPECT_EQ(lock_holder("Content/Edited.uasset"), "ana");
  // Both files were checked out, so this also shows that the record of Clean was removed while the
  // other stayed.
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/Edited.uasset"}));
  EXPECT_EQ(default_files(), (std::vector<std::string>{"Content/Edited.uasset"}));
  // The clean one needed no download and went.
  EXPECT_FALSE(writable("Content/Clean.uasset"));
  EXPECT_EQ(lock_holder("Content/Clean.uasset"), "");
}

// The two routes stop the command at different points. A failed status request ends it before
// anything is planned, so the edit is still on disk; a failed release ends it after the restore
// but before the records, changelists and snapshots are touched. The status route has to come
// first, because the second round replaces the edit.
TEST_F(FileRevertTest, NothingLocalChangesWhenTheServerCannotBeAsked) {
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/Edited.uasset"}}}).ok);
  edit("Content/Edited.uasset", "my edit");
  for (const char* route : {"POST /api/files/*/status", "POST /api/locks/*/release"}) {
    faults(std::string(R"({"rules":[{"route":")") + route +
           R"(","fault":"status","status":500,"always":true}]})");
    Answer answer = call("revert_files", {{"paths", {"Content/Edited.uasset"}}});
    faults(R"({"rules":[]})");
    EXPECT_FALSE(answer.ok) << route;
    EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/Edited.uasset"})) << route;
    EXPECT_EQ(lock_holder("Content/Edited.uasset"), "ana") << route;
  }
  // The restore the user asked for ran before the release was refused.
  EXPECT_EQ(content("Content/Edited.uasset"), "server Content/Edited.uasset");
  // The paths are checked before the status request, so one that leads out of the workspace is
  // refused before anything is restored or released.
  Answer refused = call("revert_files", {{"paths", {"../x"}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.body["error"].get<std::string>().starts_with("Invalid path: "));
}

}  // namespace
}  // namespace quarvane::desktop
