// check_pending_sync and the count it answers.
#include <algorithm>

#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_commands_test_support.h"
#include "temp_dir.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Builds a list entry with just the path, status and version set; the count reads only the path
// and version.
LocalFileEntry server_file(std::string path, std::int32_t version) {
  LocalFileEntry entry;
  entry.path = std::move(path);
  entry.status = "tracked";
  entry.version = version;
  return entry;
}

// Counts each case alone, then all of them in several orders. Three cases are pending:
// missing.txt, older.txt and no-snapshot.txt.
TEST(CountPendingFilesTest, CountsWhatASyncWouldFetch) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / ".quarvane");
  // One file as the server lists it, together with what the workspace holds of it.
  struct Case {
    std::string path;
    std::int32_t server_version;
    bool on_disk;
    std::int32_t snapshot;       // 0: none recorded
    std::string checked_out_by;  // a workspace id, or empty
    bool pending;
  };
  // The rows that are not on disk and yet not pending would count for lack of a record, so only
  // the skips at the top of the counting loop keep them out: version 0, a checkout, an ignored
  // path or one outside the workspace.
  const std::vector<Case> cases = {
      {"missing.txt", 1, false, 1, "", true},
      {"synced.txt", 2, true, 2, "", false},
      {"older.txt", 3, true, 2, "", true},
      {"no-snapshot.txt", 1, true, 0, "", true},
      {"newer-snapshot.txt", 1, true, 2, "", false},
      {"never-committed.txt", 0, false, 0, "", false},
      {"elsewhere.txt", 2, false, 0, "another-workspace", false},
      {"empty-id.txt", 2, false, 0, "", false},  // checkouts_.json, below
      {"Plugins/Quarvane/Plugin.uplugin", 1, false, 0, "", false},
      {"Saved/Logs/x.log", 1, false, 0, "", false},
      {"../outside.txt", 1, false, 0, "", false},
  };
  std::vector<LocalFileEntry> listed;
  std::vector<workspace::SnapshotEntry> snapshots;
  for (const Case& c : cases) {
    listed.push_back(server_file(c.path, c.server_version));
    if (c.on_disk) {
      std::ofstream(root / c.path) << c.path;
      if (c.snapshot > 0)
        snapshots.push_back({c.path, c.snapshot});
    }
    // Files checked out under another workspace id are recorded too, since the count leaves out
    // the checkouts of every workspace in this folder.
    if (!c.checked_out_by.empty())
      workspace::update_checkouts(root, c.checked_out_by, std::vector<std::string>{c.path}, {});
  }
  // A checkout record whose workspace id is empty must still be read: without it empty-id.txt, at
  // version 2 with no snapshot, would be counted.
  std::ofstream(root / ".quarvane/checkouts_.json") << R"(["empty-id.txt"])";
  // The upper-case extension must keep this file from being read as a checkout record. If it were,
  // older.txt would be skipped and its case would fail.
  std::ofstream(root / ".quarvane/checkouts_x.JSON") << R"(["synced.txt","older.txt"])";
  workspace::snapshot_files_with_revisions(root, snapshots);
  std::int32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // With a single entry the revision look-up starts from the beginning, so this result does not
    // depend on the order of a list.
    const std::int32_t one = count_pending_files(root, {server_file(c.path, c.server_version)});
    EXPECT_EQ(one, c.pending ? 1 : 0);
    expected += c.pending ? 1 : 0;
  }
  EXPECT_EQ(count_pending_files(root, listed), expected);
  // The same count whatever the order of the list (the server's is byte
  // order, and a look-up goes on from the one before).
  std::sort(listed.begin(), listed.end(),
            [](const LocalFileEntry& a, const LocalFileEntry& b) { return a.path < b.path; });
  EXPECT_EQ(count_pending_files(root, listed), expected);
  // Descending order takes the look-up's other branch: after synced.txt the record just before its
  // position is older.txt, so asking for older.txt next searches afresh.
  std::reverse(listed.begin(), listed.end());
  EXPECT_EQ(count_pending_files(root, listed), expected);
  // Copied first, because a vector may not insert a range of its own elements into itself.
  const std::vector<LocalFileEntry> once = listed;
  listed.insert(listed.end(), once.begin(), once.end());
  // Repeated entries are counted again, so 3 becomes 6.
  EXPECT_EQ(count_pending_files(root, listed), 2 * expected);
}

class PendingSyncTest : public FileCommandsTest {};

TEST_F(PendingSyncTest, AsksTheWorkspacesOwnServerAndNothingWithoutAFolder) {
  commit({{"A.txt", "a"}, {"B.txt", "b"}});
  sign_in_ana();
  open_workspace("w");
  put("A.txt", "a", true);
  // A.txt is on disk and recorded at its server revision, while B.txt is neither, which makes the
  // expected count 1.
  const std::vector<workspace::SnapshotEntry> synced{{"A.txt", 1}};
  workspace::snapshot_files_with_revisions(root_, synced);
  (void)requests();

  // Each case changes the state in arrange, then gives the expected answer and the number of
  // requests the workspace's server should have seen for that case alone.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool ok;
    IpcJson answer;  // the count, or the error code
    std::size_t requests;
  };
  const std::string token = *ana_->token();
  const std::vector<Case> cases = {
      {"one missing", [] {}, true, 1, 1},
      // The configured default server is another one: the workspace's own
      // server is still the one asked, and the other never sees the token.
      {"default server elsewhere",
       [&] { state_->unlocked().config.default_server_url = second_url(); }, true, 1, 1},
      {"no folder", [&] { state_->unlocked().current_repo->local_path = "/nonexistent/w"; }, true,
       0, 0},
      {"empty folder path", [&] { state_->unlocked().current_repo->local_path = ""; }, true, 0, 0},
      {"no workspace", [&] { state_->unlocked().current_repo.reset(); }, false, "SERVER_ERROR", 0},
      {"no token", [&] { state_->unlocked().token.reset(); }, false, "NOT_AUTHENTICATED", 0},
      {"list fails",
       [&] {
         // This case stands last because the loop puts back the token, repository and default
         // server, but not the fault rule.
         faults(R"({"rules":[{"route":"GET /api/files/*/list","fault":"status","status":500}]})");
       },
       false, "SERVER_ERROR", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& state = state_->unlocked();
    // Undoes what the previous case changed, so arrange starts from a signed-in user with the
    // workspace open.
    state.token = token;
    state.current_repo = state.open_tabs.back();
    state.config.default_server_url = server_->url();
    c.arrange();
    Answer answer = call("check_pending_sync");
    ASSERT_EQ(answer.ok, c.ok) << answer.body.dump();
    EXPECT_EQ(c.ok ? answer.body : answer.body["code"], c.answer) << answer.body.dump();
    EXPECT_EQ(requests().size(), c.requests);
    if (second_) {
      EXPECT_TRUE(bearers_of(*second_).empty());
    }
  }
}

}  // namespace
}  // namespace quarvane::desktop
