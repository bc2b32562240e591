// get_file_history, get_repository_history, download_file_revision and
// get_revision_content.
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_commands_test_support.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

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
  // The targets of the requests sent since the last call.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const nlohmann::json& r : requests())
      out.push_back(r["target"]);
    return out;
  }
};

TEST_F(RevisionCommandsTest, HistoryRequestsAsTheServerSeesThem) {
  const std::string base = "/api/files/" + repo_id_ + "/history?";
  struct Case {
    std::string command;
    IpcJson args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"get_file_history",
       {{"path", "Content/My File#1.txt"}},
       base + "path=Content%2FMy%20File%231.txt&limit=50"},
      {"get_file_history", {{"path", "Docs/é.txt"}}, base + "path=Docs%2F%C3%A9.txt&limit=50"},
      {"get_repository_history", IpcJson::object(), base + "limit=50&offset=0"},
      {"get_repository_history",
       {{"limit", nullptr}, {"offset", nullptr}},
       base + "limit=50&offset=0"},
      {"get_repository_history", {{"limit", 10}, {"offset", 20}}, base + "limit=10&offset=20"},
      {"get_repository_history", {{"limit", 1}, {"offset", -1}}, base + "limit=1&offset=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Answer answer = call(c.command, c.args);
    EXPECT_EQ(targets(), std::vector<std::string>{c.target});
    if (c.command == "get_repository_history" && c.args.value("offset", IpcJson()) != -1) {
      ASSERT_TRUE(answer.ok) << answer.body.dump();
    }
  }
  // The entries carry exactly the web interface's keys.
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
  EXPECT_EQ(file_keys, (std::vector<std::string>{"path", "revision_number", "file_size"}));
}

TEST_F(RevisionCommandsTest, RestoreWritesOnlyInsideTheWorkspaceAndNeverOverEdits) {
  enum class Before { kNone, kReadOnly, kEdited, kCheckedOutClean };
  struct Case {
    std::string name;
    std::string save_to;  // "{root}" stands for the workspace folder
    Before before;
    std::string fault;
    bool ok;
    std::string content;  // the destination's bytes afterwards ("" when none)
    bool readonly;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"absolute", "{root}/Doc.txt", Before::kReadOnly, "", true, "first", true, 1},
      {"relative", "Doc.txt", Before::kNone, "", true, "first", true, 1},
      {"another path", "Old/Doc-r1.txt", Before::kNone, "", true, "first", true, 1},
      {"over an edit", "Doc.txt", Before::kEdited, "", false, "my edit", false, 0},
      {"checked out, no edit", "Doc.txt", Before::kCheckedOutClean, "", true, "first", false, 1},
      {"climbing out", "../escape.txt", Before::kNone, "", false, "", false, 0},
      {"absolute outside", "/tmp/escape.txt", Before::kNone, "", false, "", false, 0},
      {"empty", "", Before::kNone, "", false, "", false, 0},
      {"NUL byte", std::string("Doc\0.txt", 8), Before::kNone, "", false, "", false, 0},
      {"metadata folder", ".quarvane/config.toml", Before::kNone, "", false, "", false, 0},
      {"cut-off reply", "Doc.txt", Before::kReadOnly,
       R"({"rules":[{"route":"GET /api/files/*/content","fault":"truncate"}]})", false, "second",
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string save_to = c.save_to;
    if (save_to.starts_with("{root}"))
      save_to = root_.string() + save_to.substr(6);
    const std::string dest = save_to.starts_with("/") ? c.save_to.substr(7) : c.save_to;
    fs::remove_all(root_ / "Old");
    if (fs::exists(root_ / "Doc.txt"))
      (void)common::set_readonly(root_ / "Doc.txt", false);
    fs::remove(root_ / "Doc.txt");
    workspace::remove_snapshots(root_, std::vector<std::string>{"Doc.txt"});
    fs::remove(workspace::checkouts_path(root_, "ws-w"));
    switch (c.before) {
      case Before::kNone:
        break;
      case Before::kReadOnly:
        put("Doc.txt", "second", true);
        break;
      case Before::kEdited:
        put("Doc.txt", "second");
        workspace::snapshot_files_with_revisions(
            root_, std::vector<workspace::SnapshotEntry>{{"Doc.txt", 2}});
        put("Doc.txt", "my edit");
        break;
      case Before::kCheckedOutClean:
        put("Doc.txt", "second");
        workspace::snapshot_files_with_revisions(
            root_, std::vector<workspace::SnapshotEntry>{{"Doc.txt", 2}});
        workspace::update_checkouts(root_, "ws-w", std::vector<std::string>{"Doc.txt"}, {});
        break;
    }
    if (!c.fault.empty())
      faults(c.fault);
    Answer answer =
        call("download_file_revision", {{"path", "Doc.txt"}, {"revision", 1}, {"saveTo", save_to}});
    EXPECT_EQ(answer.ok, c.ok) << answer.body.dump();
    EXPECT_EQ(requests().size(), c.requests);
    faults(R"({"rules":[]})");
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(folders_.path() / "escape.txt"));
      continue;
    }
    EXPECT_EQ(read(root_ / dest), c.content);
    EXPECT_EQ(is_readonly(dest), c.readonly);
    if (c.ok && dest == "Doc.txt") {
      // The workspace records the revision it now holds, unedited.
      const workspace::FileSnapshots snapshots = workspace::load_snapshots(root_);
      EXPECT_EQ(workspace::snapshot_revision(snapshots, "Doc.txt"), 1);
      EXPECT_FALSE(workspace::is_modified_since_snapshot(root_, "Doc.txt", snapshots));
    }
  }
  // No temporary file is left beside the destination.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().filename().string().find(".qvdl"), std::string::npos) << entry.path();
}

TEST_F(RevisionCommandsTest, ContentAsTextUpToEightMebibytes) {
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  auto with_zero_at = [](std::size_t size, std::size_t at) {
    std::string bytes(size, 'a');
    bytes[at] = '\0';
    return bytes;
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool text;
    bool is_binary;
    bool too_large;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, false, false},
      {"exactly the limit", std::string(kLimit, 'x'), true, false, false},
      {"one byte more", std::string(kLimit + 1, 'x'), false, false, true},
      {"large with zero bytes", std::string(kLimit + 1, '\0'), false, false, true},
      {"zero at 8,191", with_zero_at(9000, 8191), false, true, false},
      {"zero at 8,192", with_zero_at(9000, 8192), true, false, false},
      {"Latin-1", "caf\xe9", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commit({{"Blob.bin", c.bytes}});
    Answer files = call("get_file_history", {{"path", "Blob.bin"}});
    ASSERT_TRUE(files.ok) << files.body.dump();
    const int revision = files.body[0]["files"][0]["revision_number"];
    Answer answer = call("get_revision_content", {{"path", "Blob.bin"}, {"revision", revision}});
    ASSERT_TRUE(answer.ok) << answer.body.dump().substr(0, 200);
    EXPECT_EQ(answer.body["size"], c.bytes.size());
    EXPECT_EQ(answer.body["is_binary"], c.is_binary);
    EXPECT_EQ(answer.body["too_large"], c.too_large);
    ASSERT_EQ(answer.body["text"].is_string(), c.text);
    if (c.name == "Latin-1") {
      EXPECT_EQ(answer.body["text"], "caf\xef\xbf\xbd");
    } else if (c.text) {
      EXPECT_EQ(answer.body["text"].get<std::string>(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace quarvane::desktop
