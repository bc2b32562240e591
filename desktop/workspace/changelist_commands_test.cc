// The changelist commands on the open workspace's store.
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands_test_support.h"
#include "workspace/checkouts.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Both helpers go through the commands, so lists() is no plain read: get_changelists drops files
// that are neither checked out nor new and saves the result. What one listing drops stays dropped
// for later steps.
class ChangelistCommandsTest : public CheckoutCommandsTest {
 protected:
  // id -> files of every changelist, in store order.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> lists() {
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
    for (const auto& list : call("get_changelists").body)
      out.emplace_back(list["id"].get<std::uint32_t>(),
                       list["files"].get<std::vector<std::string>>());
    return out;
  }
  // A failed ASSERT here leaves only this helper; the calling test records the failure and runs
  // on.
  void move_to(const std::vector<std::string>& paths, std::uint32_t id) {
    ASSERT_TRUE(call("move_files_to_changelist", {{"paths", paths}, {"changelistId", id}}).ok);
  }
};

using Lists = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;

TEST_F(ChangelistCommandsTest, IdsGrowAndTheDefaultStays) {
  Repository repo = open_workspace("w", {});
  const fs::path store = changelists_path(repo.local_path, repo.workspace_id);
  Answer first = call("get_changelists");
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.body.size(), 1u);
  EXPECT_EQ(first.body[0]["id"], 0);
  EXPECT_EQ(first.body[0]["name"], "Default");
  // Keys are gathered in the order the body gives them. Sorted keys would start with created_at,
  // so the comparison also pins the field order.
  std::vector<std::string> keys;
  for (auto it = first.body[0].begin(); it != first.body[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "files", "created_at"}));
  // with_store saves after a listing too, so the file must exist once get_changelists has
  // answered.
  EXPECT_TRUE(fs::exists(store));

  // Ids come from next_id, which only grows: after 1 and 2, deleting 2 does not free it and the
  // next list gets 3. Names are not compared, so "Art" and " Art " can stand side by side.
  EXPECT_EQ(call("create_changelist", {{"name", "Art"}, {"description", ""}}).body, 1);
  EXPECT_EQ(call("create_changelist", {{"name", " Art "}, {"description", "d"}}).body, 2);
  ASSERT_TRUE(call("delete_changelist", {{"changelistId", 2}}).ok);
  EXPECT_EQ(call("create_changelist", {{"name", "Code"}, {"description", ""}}).body, 3);
  // An unknown id matches nothing to erase and still counts as success.
  EXPECT_TRUE(call("delete_changelist", {{"changelistId", 99}}).ok);

  Answer refused = call("delete_changelist", {{"changelistId", 0}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body["error"], "Server error: Cannot delete Default changelist");

  // For id 0 the new name is ignored but the description is taken, as the checks on body[0] below
  // show.
  ASSERT_TRUE(call("rename_changelist",
                   {{"changelistId", 0}, {"name", "Mine"}, {"description", "all of it"}})
                  .ok);
  ASSERT_TRUE(
      call("rename_changelist", {{"changelistId", 1}, {"name", "Props"}, {"description", "p"}}).ok);
  EXPECT_TRUE(
      call("rename_changelist", {{"changelistId", 7}, {"name", "x"}, {"description", "x"}}).ok);
  Answer after = call("get_changelists");
  ASSERT_EQ(after.body.size(), 3u);
  EXPECT_EQ(after.body[0]["name"], "Default");
  EXPECT_EQ(after.body[0]["description"], "all of it");
  EXPECT_EQ(after.body[1]["name"], "Props");
  EXPECT_EQ(after.body[1]["description"], "p");
  EXPECT_EQ(after.body[2]["id"], 3);
  // Three creations move next_id from 1 to 4; deletions and renames leave it alone.
  EXPECT_EQ(load_changelist_store(repo.local_path, repo.workspace_id).next_id, 4u);
}

TEST_F(ChangelistCommandsTest, MovesAndDeletesKeepEachFileInOneChangelist) {
  // The three paths are checked out so that lists() does not drop them between the moves.
  open_workspace("w", {"a", "b", "c"});
  ASSERT_EQ(call("create_changelist", {{"name", "two"}, {"description", ""}}).body, 1);
  ASSERT_EQ(call("create_changelist", {{"name", "three"}, {"description", ""}}).body, 2);
  struct Case {
    std::vector<std::string> paths;
    std::uint32_t to;
    Lists expected;
  } cases[] = {
      {{"a", "b", "a"}, 1, {{0, {}}, {1, {"a", "b"}}, {2, {}}}},
      {{"c"}, 2, {{0, {}}, {1, {"a", "b"}}, {2, {"c"}}}},
      {{"a"}, 2, {{0, {}}, {1, {"b"}}, {2, {"c", "a"}}}},
      {{"c"}, 2, {{0, {}}, {1, {"b"}}, {2, {"a", "c"}}}},  // to the end of its own
      {{"b"}, 0, {{0, {"b"}}, {1, {}}, {2, {"a", "c"}}}},
      {{"c"}, 42, {{0, {"b"}}, {1, {}}, {2, {"a"}}}},  // no such changelist: in none
  };
  // The rows build on each other in one store. A move first takes the paths out of every list,
  // then appends them to the target: in the third row "a" leaves list 1 and lands behind "c". The
  // repeated "a" of the first row is added once. For id 42 the removal has already happened when
  // no target is found, so "c" ends up nowhere.
  for (const Case& c : cases) {
    move_to(c.paths, c.to);
    EXPECT_EQ(lists(), c.expected) << c.paths[0] << " -> " << c.to;
  }
  // Changelist 1 holding a and b while the default holds b.
  ChangelistStore store = load_changelist_store(open_->local_path, open_->workspace_id);
  // Moves cannot put one path into two lists, so the overlap is written straight into the store.
  // On deletion "b" is skipped, as the default already holds it, and "a" is appended, giving {"b",
  // "a"}. List 2 is emptied because the loop left "a" in it.
  store.changelists[0].files = {"b"};
  store.changelists[1].files = {"a", "b"};
  store.changelists[2].files = {};
  save_changelist_store(open_->local_path, open_->workspace_id, store);
  ASSERT_TRUE(call("delete_changelist", {{"changelistId", 1}}).ok);
  EXPECT_EQ(lists(), (Lists{{0, {"b", "a"}}, {2, {}}}));
}

TEST_F(ChangelistCommandsTest, ListingKeepsOnlyCheckedOutFilesUnlessTheRecordsAreUnreadable) {
  Repository repo = open_workspace("w", {"a", "b"});
  // Listing only removes files and never adds checked-out ones, so they must be put into a
  // changelist first.
  move_to({"a", "b"}, 0);
  const fs::path records = workspace::checkouts_path(repo.local_path, repo.workspace_id);
  struct Case {
    std::optional<std::string> records;  // nothing: no file
    // Row order matters, as each listing saves what it dropped. The undecodable row comes while
    // both files are still listed, so it can show that nothing is lost. A missing file, unlike an
    // undecodable one, means nothing is checked out, so "b" goes too.
    std::vector<std::string> expected;
  } cases[] = {
      {R"(["a","b"])", {"a", "b"}},
      {"not json", {"a", "b"}},  // unknown: the grouping is kept
      {R"(["b"])", {"b"}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    fs::remove(records);
    if (c.records) {
      ASSERT_TRUE(
          common::replace_file_atomic(records, *c.records, common::default_temp_name(records)));
    }
    EXPECT_EQ(lists(), (Lists{{0, c.expected}})) << c.records.value_or("<none>");
  }
}

// A file new to this workspace is pending without a checkout: the changelist
// the user put it in holds it until it is sent (then it has a snapshot) or
// gone from the disk.
TEST_F(ChangelistCommandsTest, ListingKeepsNewFilesThatAreNotCheckedOut) {
  Repository repo = open_workspace("w", {"out.txt"});
  const fs::path root = repo.local_path;
  const auto write = [&](const std::string& path) {
    fs::create_directories((root / path).parent_path());
    ASSERT_TRUE(
        common::replace_file_atomic(root / path, "new", common::default_temp_name(root / path)));
  };
  write("Content/New.uasset");
  write("Notes.txt");
  synced("Content/Synced.uasset", "server", 3);  // from the server, not checked out
  fs::create_directories(root / "Folder");
  // The file beside the workspace really exists and is a regular file, so its absence from the
  // list below must come from safe_join refusing the path.
  fs::create_directories(root.parent_path() / "outside");
  write("../outside/escape.txt");
  ASSERT_TRUE(call("create_changelist", {{"name", "Art"}, {"description", ""}}).ok);
  // The move accepts any path; the listing sorts them out. Synced.uasset has a snapshot,
  // Missing.txt is not on disk, Folder is no regular file and escape.txt lies outside the root.
  // New.uasset stays as a new file, out.txt because it is checked out.
  move_to({"Content/New.uasset", "Content/Synced.uasset", "Missing.txt", "Folder",
           "../outside/escape.txt", "out.txt"},
          1);
  move_to({"Notes.txt"}, 0);
  EXPECT_EQ(lists(), (Lists{{0, {"Notes.txt"}}, {1, {"Content/New.uasset", "out.txt"}}}));
  // Sent: the snapshot makes it a file of the server, no longer new.
  synced("Content/New.uasset", "new", 1);
  // Notes.txt has no snapshot, so only its removal from the disk ends its time as a new file.
  fs::remove(root / "Notes.txt");
  EXPECT_EQ(lists(), (Lists{{0, {}}, {1, {"out.txt"}}}));
}

TEST_F(ChangelistCommandsTest, WithoutAnOpenWorkspaceNothingIsWritten) {
  // No workspace is opened in this test, so each command stops in with_store before a store is
  // loaded or saved. The deletion uses id 1 because id 0 is refused earlier, with a different
  // message.
  for (const auto& [command, args] : std::vector<std::pair<std::string, IpcJson>>{
           {"get_changelists", IpcJson::object()},
           {"create_changelist", {{"name", "x"}, {"description", ""}}},
           {"rename_changelist", {{"changelistId", 1}, {"name", "x"}, {"description", ""}}},
           {"delete_changelist", {{"changelistId", 1}}},
           {"move_files_to_changelist", {{"paths", {"a"}}, {"changelistId", 0}}},
       }) {
    Answer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.body["error"], "Server error: No repository open") << command;
  }
}

}  // namespace
}  // namespace quarvane::desktop
