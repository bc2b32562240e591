// list_files, list_local_files, get_file_status and the dismissed paths.
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_commands_test_support.h"
#include "temp_dir.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

class FileListingTest : public FileCommandsTest {
 protected:
  // The server holds A, B, C, Zero, Zero-local, a.txt and a file of the
  // reserved plugin folder; ana locks A, B, Own-local and Checked-local,
  // bob locks C and Theirs-local. On disk: A writable, B read-only (both as
  // their snapshots say), Zero-local empty, a.txt, and the local-only files.
  void SetUp() override {
    FileCommandsTest::SetUp();
    if (HasFatalFailure())
      return;
    commit({{"A.txt", "aaa"},
            {"B.txt", "bbb"},
            {"C.txt", "ccc"},
            {"Zero.txt", ""},
            {"Zero-local.txt", ""},
            {"a.txt", "lower"},
            {"Plugins/Quarvane/x.txt", "plugin"}});
    ASSERT_TRUE(ana_->checkout(repo_id_, {"A.txt", "B.txt", "Own-local.txt", "Checked-local.txt"}));
    ASSERT_TRUE(bob_->checkout(repo_id_, {"C.txt", "Theirs-local.txt"}));
    sign_in_ana();
    Repository repo = open_workspace("w");
    put("A.txt", "aaa");
    put("B.txt", "bbb", true);
    put("Zero-local.txt", "");
    put("a.txt", "lower", true);
    put("Own-local.txt", "mine");  // writable: the user's new file
    put("Checked-local.txt", "mine", true);
    put("Theirs-local.txt", "x");
    put("New-local.txt", "new");
    workspace::update_checkouts(root_, "an-earlier-id",
                                std::vector<std::string>{"Checked-local.txt"}, {});
    const std::vector<workspace::SnapshotEntry> synced{{"A.txt", 1}, {"B.txt", 1}, {"a.txt", 1}};
    workspace::snapshot_files_with_revisions(root_, synced);
    (void)requests();
  }
};

// The merge table (locks, faults, local-only and zero-byte files, the byte
// order) runs through the headless host (tests/e2e/listing_e2e_test.cc).
// Only the upload engine can put a file of the reserved plugin folder on the
// server, so that it never shows is seen here.
TEST_F(FileListingTest, NeverListsTheReservedPluginFolder) {
  Answer listed = call("list_files");
  ASSERT_TRUE(listed.ok) << listed.body.dump();
  std::vector<std::string> paths;
  for (const IpcJson& entry : listed.body)
    paths.push_back(entry["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "B.txt", "C.txt", "Checked-local.txt",
                                             "New-local.txt", "Own-local.txt", "Theirs-local.txt",
                                             "Zero-local.txt", "Zero.txt", "a.txt"}));
}

// A server row whose path no sync would write never reaches the page: not
// outside the workspace, not in its metadata, and no line feed, escape or
// NUL carried into the file list.
TEST_F(FileListingTest, DropsServerRowsWhosePathsNoSyncWouldWrite) {
  nlohmann::json values = nlohmann::json::array();
  for (const std::string& path :
       {std::string("../escape.txt"), std::string("/etc/passwd"), std::string("Content/../../x"),
        std::string(".quarvane/config.toml"), std::string("esc\x1b[31m.txt"),
        std::string("line\nfeed.txt"), std::string("nul\0.txt", 8), std::string("Fine.txt")}) {
    values.push_back({{"id", 900},
                      {"repository_id", 1},
                      {"path", path},
                      {"current_revision", 1},
                      {"file_size", 1},
                      {"content_hash", nullptr},
                      {"is_deleted", false},
                      {"created_at", "2026-01-01T00:00:00Z"},
                      {"updated_at", "2026-01-01T00:00:00Z"}});
  }
  auto lie = json::parse_json(nlohmann::json{
      {"lies", {{{"route", "GET /api/files/*/list"}, {"lie", "append"}, {"values", values}}}}}
                                  .dump());
  ASSERT_TRUE(lie);
  ASSERT_TRUE(ana_->request<json::JsonValue>("POST", "/__test/hostile", *lie));
  Answer listed = call("list_files");
  ASSERT_TRUE(listed.ok) << listed.body.dump();
  std::vector<std::string> paths;
  for (const IpcJson& entry : listed.body)
    paths.push_back(entry["path"]);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"A.txt", "B.txt", "C.txt", "Checked-local.txt", "Fine.txt",
                                      "New-local.txt", "Own-local.txt", "Theirs-local.txt",
                                      "Zero-local.txt", "Zero.txt", "a.txt"}));
}

TEST_F(FileListingTest, RefusalsAndTheFolderChecks) {
  const std::string ana_token = *ana_->token();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string command;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"folder gone", [&] { state_->unlocked().current_repo->local_path = "/nonexistent/ws"; },
       "list_files", "WORKSPACE_FOLDER_MISSING"},
      {"no workspace", [&] { state_->unlocked().current_repo.reset(); }, "list_files",
       "REPO_NOT_FOUND"},
      {"no workspace", [&] { state_->unlocked().current_repo.reset(); }, "list_local_files",
       "REPO_NOT_FOUND"},
      {"no workspace", [&] { state_->unlocked().current_repo.reset(); }, "get_dismissed_paths",
       "REPO_NOT_FOUND"},
      {"signed out", [&] { state_->unlocked().token.reset(); }, "list_files", "NOT_AUTHENTICATED"},
      {"signed out", [&] { state_->unlocked().token.reset(); }, "get_file_status",
       "NOT_AUTHENTICATED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.command);
    AppState& state = state_->unlocked();
    state.token = ana_token;
    state.current_repo = state.open_tabs.back();
    c.arrange();
    Answer answer =
        call(c.command, c.command == "get_file_status" ? IpcJson{{"paths", IpcJson::array()}}
                                                       : IpcJson::object());
    ASSERT_FALSE(answer.ok) << answer.body.dump();
    EXPECT_EQ(answer.body["code"], c.code) << answer.body.dump();
    EXPECT_TRUE(requests().empty());
  }
  // A folder removed since: the local list is empty, not an error.
  state_->unlocked().token = ana_token;
  state_->unlocked().current_repo = state_->unlocked().open_tabs.back();
  state_->unlocked().current_repo->local_path = "/nonexistent/ws";
  Answer local = call("list_local_files");
  ASSERT_TRUE(local.ok) << local.body.dump();
  EXPECT_EQ(local.body, IpcJson::array());
}

TEST_F(FileListingTest, LocalFilesStatusCacheAndDismissedPaths) {
  Answer local = call("list_local_files");
  ASSERT_TRUE(local.ok) << local.body.dump();
  std::vector<std::string> paths;
  for (const IpcJson& entry : local.body) {
    paths.push_back(entry["path"]);
    EXPECT_EQ(entry["status"], "local");
    EXPECT_EQ(entry["sync_status"], "pending");
    EXPECT_EQ(entry["version"], 0);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "B.txt", "Checked-local.txt", "New-local.txt",
                                             "Own-local.txt", "Theirs-local.txt", "Zero-local.txt",
                                             "a.txt"}));
  EXPECT_TRUE(requests().empty());

  Answer status = call("get_file_status", {{"paths", {"C.txt", "A.txt"}}});
  ASSERT_TRUE(status.ok) << status.body.dump();
  ASSERT_EQ(status.body.size(), 2u);
  EXPECT_EQ(status.body[0]["locked_by"], "bob");
  const auto& cache = state_->unlocked().workspace_cache;
  ASSERT_TRUE(cache.contains(file_status_cache_key("C.txt")));
  EXPECT_TRUE(cache.contains(file_status_cache_key("A.txt")));
  Answer empty = call("get_file_status", {{"paths", IpcJson::array()}});
  EXPECT_TRUE(empty.ok) << empty.body.dump();
  EXPECT_EQ(requests().size(), 2u);

  struct Case {
    std::string file;  // dismissed.json's text, or empty for none
    IpcJson expected;
  };
  const std::vector<Case> reads = {
      {"", IpcJson::array()},
      {"{}", IpcJson::array()},
      {"[1,2]", IpcJson::array()},
      {" [\"x\",\"x\",\"é\"]\n", {"x", "x", "é"}},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.file);
    fs::remove(root_ / ".quarvane/dismissed.json");
    if (!c.file.empty())
      std::ofstream(root_ / ".quarvane/dismissed.json", std::ios::binary) << c.file;
    Answer got = call("get_dismissed_paths");
    ASSERT_TRUE(got.ok) << got.body.dump();
    EXPECT_EQ(got.body, c.expected);
  }
  ASSERT_TRUE(call("set_dismissed_paths", {{"paths", IpcJson::array()}}).ok);
  EXPECT_EQ(read(root_ / ".quarvane/dismissed.json"), "[]");
  ASSERT_TRUE(call("set_dismissed_paths", {{"paths", {"b", "a\"q"}}}).ok);
  EXPECT_EQ(read(root_ / ".quarvane/dismissed.json"), R"(["b","a\"q"])");
  // Without a metadata folder the write fails quietly.
  state_->unlocked().current_repo->local_path = (folders_.path() / "bare").string();
  fs::create_directories(folders_.path() / "bare");
  Answer quiet = call("set_dismissed_paths", {{"paths", {"x"}}});
  EXPECT_TRUE(quiet.ok) << quiet.body.dump();
  EXPECT_TRUE(quiet.body.is_null());
}

// The server's list in any order, a path given twice (the later row counts),
// or already in order as the server sends it; a server file the rules drop;
// local files in any order with and without attributes, before, between and
// after the server's: the rows come in byte order, one per path.
TEST(MergeFileListingTest, OrderAndOneRowPerPath) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / ".quarvane");
  auto server = [](std::string path, std::int32_t version) {
    LocalFileEntry entry;
    entry.path = std::move(path);
    entry.status = "tracked";
    entry.version = version;
    return entry;
  };
  const std::vector<LocalFileEntry> server_lists[] = {
      {server("b.txt", 1), server("a.txt", 1), server("b.txt", 2), server("x.log", 1),
       server("a.txt", 3), server("B.txt", 1)},
      {server("B.txt", 1), server("a.txt", 3), server("b.txt", 2), server("x.log", 1)},
  };
  for (const std::vector<LocalFileEntry>& list : server_lists) {
    SCOPED_TRACE(list.size());
    ListingSources sources;
    sources.server_files = list;
    sources.local = {{"c.txt", LocalAttributes{4, "2026-01-02T03:04:05+00:00", false}},
                     {"a.txt", LocalAttributes{7, "2026-01-02T03:04:06.5+00:00", true}},
                     {"C.txt", std::nullopt},
                     {"0.txt", std::nullopt},
                     {"z.txt", std::nullopt}};
    const std::vector<LocalFileEntry> rows =
        merge_file_listing(root, "w", workspace::load_ignore_rules(root), std::move(sources));
    std::vector<std::tuple<std::string, std::string, std::int32_t, std::optional<std::int64_t>>>
        got;
    for (const LocalFileEntry& row : rows)
      got.emplace_back(row.path, row.sync_status, row.version, row.file_size);
    using Row = decltype(got)::value_type;
    EXPECT_EQ(got, (std::vector<Row>{{"0.txt", "local_only", 0, std::nullopt},
                                     {"B.txt", "server_only", 1, std::nullopt},
                                     {"C.txt", "local_only", 0, std::nullopt},
                                     {"a.txt", "synced", 3, 7},
                                     {"b.txt", "server_only", 2, std::nullopt},
                                     {"c.txt", "local_only", 0, 4},
                                     {"z.txt", "local_only", 0, std::nullopt}}));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3].last_modified, "2026-01-02T03:04:06.5+00:00");
    EXPECT_EQ(rows[2].status, "untracked");
    EXPECT_EQ(rows[1].status, "tracked");
  }
}

}  // namespace
}  // namespace quarvane::desktop
