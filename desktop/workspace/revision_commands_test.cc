// get_file_history's entries as the dispatcher hands them on, and the
// revision a restore records.
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_commands_test_support.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

class RevisionCommandsTest : public FileCommandsTest {
 protected:
  void SetUp() override {
    FileCommandsTest::SetUp();
    if (HasFatalFailure())
      return;
    commit({{"Doc.txt", "first"}});
    commit({{"Doc.txt", "second"}});
    sign_in_ana();
    open_workspace("w");
    (void)requests();
  }
};

// The request targets, the restore and the content tables run through the
// headless host (tests/e2e/listing_e2e_test.cc); the order of the keys the
// interface receives is seen only here, before any JSON reader sorts them.
TEST_F(RevisionCommandsTest, HistoryEntriesCarryTheInterfacesKeysInOrder) {
  Answer history = call("get_file_history", {{"path", "Doc.txt"}});
  ASSERT_TRUE(history.ok) << history.body.dump();
  ASSERT_EQ(history.body.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = history.body[0].begin(); it != history.body[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"commit_hash", "message", "author", "created_at", "files"}));
  std::vector<std::string> file_keys;
  for (auto it = history.body[0]["files"][0].begin(); it != history.body[0]["files"][0].end(); ++it)
    file_keys.push_back(it.key());
  EXPECT_EQ(file_keys,
            (std::vector<std::string>{"path", "revision_number", "file_size", "is_delete"}));
  EXPECT_EQ(history.body[0]["files"][0]["is_delete"], false);
}

// Only a revision of the file's own history is restored, and that is the one
// recorded. Recording a revision beyond the newest would hide every
// revision up to it: the colleague's next one would never be counted as
// pending nor synced.
TEST_F(RevisionCommandsTest, OnlyARevisionTheFileHasIsRestoredAndRecorded) {
  commit({{"Other.txt", "other"}});  // revision 3, not one of Doc.txt's
  for (const std::int32_t missing : {50, 3, 0, -1}) {
    SCOPED_TRACE(missing);
    Answer refused = call("download_file_revision",
                          {{"path", "Doc.txt"}, {"revision", missing}, {"saveTo", "Doc.txt"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.body["error"],
              "File error: Doc.txt has no revision " + std::to_string(missing));
    EXPECT_FALSE(std::filesystem::exists(root_ / "Doc.txt"));
    EXPECT_EQ(workspace::snapshot_revision(workspace::load_snapshots(root_), "Doc.txt"), 0);
  }

  Answer restored =
      call("download_file_revision", {{"path", "Doc.txt"}, {"revision", 1}, {"saveTo", "Doc.txt"}});
  ASSERT_TRUE(restored.ok) << restored.body.dump();
  EXPECT_EQ(read(root_ / "Doc.txt"), "first");
  EXPECT_EQ(workspace::snapshot_revision(workspace::load_snapshots(root_), "Doc.txt"), 1);

  commit({{"Doc.txt", "third"}});
  Answer pending = call("check_pending_sync");
  ASSERT_TRUE(pending.ok) << pending.body.dump();
  EXPECT_EQ(pending.body, 2);
  Answer synced = call("sync_files");
  ASSERT_TRUE(synced.ok) << synced.body.dump();
  EXPECT_EQ(read(root_ / "Doc.txt"), "third");
}

}  // namespace
}  // namespace quarvane::desktop
