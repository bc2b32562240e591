// The desktop's listing, pending count, history, restore and revision
// content end to end: the built headless host against the built test
// server, the repository's content checked in by the command line as alice
// and bob, the faults and the request log through the server's control
// endpoints. What only a state the host cannot reach shows (a token gone, a
// default server elsewhere) stays with the in-process tests.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli_runner.h"
#include "common/base64.h"
#include "common/file_attributes.h"
#include "desktop_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_server::TestServerProcess;

// Reads in binary mode so that line endings come back as stored. A file that cannot be opened
// yields a marker text, which keeps it apart from an empty file in a comparison.
std::string listing_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "<missing>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when none of the three write bits is set: 0444 passes, 0644 does not. A missing file counts
// as not read-only.
bool listing_readonly(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// Each test gets a server with one repository, a command-line workspace for alice and a signed-in
// desktop host. Tests put content on the server through commit(), then open a desktop workspace
// before they use root_, put() or workspace_id_.
class ListingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = TestServerProcess::start(
        {.users = {"alice:alice-e2e-secret:user", "bob:bob-e2e-secret:user"},
         .repositories = {"game"}});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    for (const std::string user : {"alice", "bob"}) {
      // Each user has a separate config folder, so the server has to be trusted once per user
      // before the login.
      ASSERT_EQ(q(user, {}, {"trust", server_->url(), "--yes"}).status, 0);
      CliRun login = q(user, {}, {"login", server_->url(), "-u", user});
      ASSERT_EQ(login.status, 0) << login.err;
    }
    // The clone runs with an empty cwd, which q() turns into the temporary folder, so the relative
    // name "cli-alice" ends up at this path.
    cli_ws_ = tmp_ / "cli-alice";
    ASSERT_EQ(q("alice", {}, {"clone", "game", "cli-alice"}).status, 0);

    // The host has a config folder of its own and shares no trust with the command line, so it
    // goes through trust and login again.
    desktop_ = std::make_unique<DesktopRunner>(tmp_ / "desktop-config");
    ASSERT_TRUE(desktop_->running());
    DesktopReply info = desktop_->call("fetch_server_fingerprint", {{"url", server_->url()}});
    ASSERT_TRUE(info.ok) << info.result.dump();
    ASSERT_TRUE(
        desktop_
            ->call("trust_server", {{"url", server_->url()},
                                    {"fingerprint", info.result["fingerprint_from_handshake"]}})
            .ok);
    DesktopReply login = desktop_->call(
        "login",
        {{"serverUrl", server_->url()}, {"username", "alice"}, {"password", "alice-e2e-secret"}});
    ASSERT_TRUE(login.ok) << login.result.dump();
  }

  // Runs the command line as `user`, whose config folder and password both follow from the name.
  // The password must match the account given to the server in SetUp: "alice" gives
  // "alice-e2e-secret". An empty `cwd` means the temporary folder.
  CliRun q(const std::string& user, const fs::path& cwd,
           const std::vector<std::string>& args) const {
    CliEnvironment env;
    env.cwd = cwd.empty() ? tmp_.path() : cwd;
    env.config_home = tmp_ / ("cli-config-" + user);
    env.extra["QUARVANE_PASSWORD"] = user + "-e2e-secret";
    return run_cli(env, args);
  }

  // Checks `files` (path -> bytes) in as alice from her command-line
  // workspace, then lets go of their locks.
  void commit(const std::map<std::string, std::string>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
      // A path from an earlier commit() had its lock released at the end of that call, so it is
      // checked out again before it is overwritten. A new path is just written.
      if (committed_.contains(path)) {
        CliRun out = q("alice", cli_ws_, {"checkout", path});
        ASSERT_EQ(out.status, 0) << out.err;
      }
      fs::create_directories((cli_ws_ / path).parent_path());
      std::ofstream(cli_ws_ / path, std::ios::binary) << bytes;
      paths.push_back(path);
      committed_.insert(path);
    }
    // The paths go in with a single checkin. Calling commit() twice with the same path therefore
    // gives it revisions 1 and 2, which the history and revision tests count on.
    std::vector<std::string> checkin = {"checkin", "-m", "add"};
    checkin.insert(checkin.end(), paths.begin(), paths.end());
    CliRun in = q("alice", cli_ws_, checkin);
    ASSERT_EQ(in.status, 0) << in.err;
    // Without the release alice would still hold these locks, and the lock columns of the listing
    // and bob's checkouts would come out differently.
    std::vector<std::string> release = {"lock", "release"};
    release.insert(release.end(), paths.begin(), paths.end());
    CliRun out = q("alice", cli_ws_, release);
    ASSERT_EQ(out.status, 0) << out.err;
  }

  // A desktop workspace of the repository in `name`, open as the active tab:
  // cloned with its files, or only made a workspace (its files then placed
  // by the test). Sets root_ and workspace_id_.
  void open_desktop_workspace(const std::string& name, bool download) {
    // The repository id is 1 because the server is started with a single repository; the history
    // test spells the same id in its request paths.
    root_ = tmp_ / name;
    DesktopReply cloned = desktop_->call("clone_repository", {{"repoId", 1},
                                                              {"repoName", "game"},
                                                              {"localPath", root_.string()},
                                                              {"skipDownload", !download}});
    ASSERT_TRUE(cloned.ok) << cloned.result.dump();
    // Kept so that a test can write or remove the checkout record of this very workspace, as
    // opposed to one under another id.
    workspace_id_ = cloned.result["workspace_id"];
  }

  // Writes `bytes` to the desktop workspace's `path`, read-only when asked.
  void put(const std::string& path, const std::string& bytes, bool readonly = false) {
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    // A read-only file left by an earlier step would refuse to open for writing, so the flag is
    // cleared first. The file then stays writable unless `readonly` is set. No snapshot is taken
    // here; a test that needs one takes it after this call.
    if (fs::exists(file))
      (void)common::set_readonly(file, false);
    std::ofstream(file, std::ios::binary) << bytes;
    if (readonly) {
      ASSERT_TRUE(common::set_readonly(file, true));
    }
  }

  // The requests the server logged since the last call whose path holds
  // `part`.
  std::vector<json> requests_to(const std::string& part) {
    std::vector<json> found;
    auto log = server_->requests();
    EXPECT_TRUE(log) << log.error();
    // Empties the entire log, including entries that do not match `part`. A second call for the
    // same step would therefore find nothing, so each step asks once.
    EXPECT_TRUE(server_->clear_requests());
    if (!log)
      return found;
    for (const json& entry : *log) {
      if (entry.value("path", "").find(part) != std::string::npos)
        found.push_back(entry);
    }
    return found;
  }

  // Declared first and so destroyed last: the desktop host goes first, then the server, and the
  // folder they work in after both.
  testing::TempDir tmp_;
  std::unique_ptr<TestServerProcess> server_;
  std::unique_ptr<DesktopRunner> desktop_;
  fs::path cli_ws_;
  // Paths that commit() has written before; it decides whether a path needs a checkout first.
  std::set<std::string> committed_;
  fs::path root_;
  std::string workspace_id_;
};

// What a row of the listing shows, in a form a table can spell out.
struct ListingRow {
  std::string status;
  std::string sync_status;
  bool is_locked;
  // Null does not by itself mean unlocked: with is_locked true it stands for the signed-in user's
  // own lock, while a lock of someone else carries the name, as in "bob".
  json locked_by;  // null or the holder's name
  bool modified;
  // The rows expect null for an empty file that is just on the server, but 0 for an empty file on
  // disk.
  json file_size;  // null or the size
};

// Puts the row into one string so that a mismatch shows all its columns at once, for instance:
// locked/synced locked=1 by=null modified=0 size=3. The JSON columns are dumped, so a name appears
// in quotes and null stays distinct from text.
std::string describe(const ListingRow& r) {
  return r.status + "/" + r.sync_status + " locked=" + (r.is_locked ? "1" : "0") +
         " by=" + r.locked_by.dump() + " modified=" + (r.modified ? "1" : "0") +
         " size=" + r.file_size.dump();
}

TEST_F(ListingE2eTest, ListFilesMergesServerFilesLocksAndTheLocalScan) {
  // The server holds A, B, C, Zero, Zero-local and a.txt; alice locks A, B,
  // Own-local and Checked-local, bob locks C and Theirs-local. On disk: A
  // writable, B read-only (both as their snapshots say), Zero-local empty,
  // a.txt, and the local-only files; Checked-local is recorded as checked
  // out by an earlier workspace id.
  commit({{"A.txt", "aaa"},
          {"B.txt", "bbb"},
          {"C.txt", "ccc"},
          {"Zero.txt", ""},
          {"Zero-local.txt", ""},
          {"a.txt", "lower"}});
  // These two files are never checked in, so the server ends up with locks on paths for which it
  // has no file.
  std::ofstream(cli_ws_ / "Own-local.txt") << "x";
  std::ofstream(cli_ws_ / "Checked-local.txt") << "x";
  CliRun mine = q("alice", cli_ws_,
                  {"checkout", "--add", "A.txt", "B.txt", "Own-local.txt", "Checked-local.txt"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  ASSERT_EQ(q("bob", {}, {"clone", "game", "cli-bob"}).status, 0);
  std::ofstream(tmp_ / "cli-bob/Theirs-local.txt") << "x";
  // Bob's two locks differ in the result: C.txt is on the server and shows his name, while
  // Theirs-local.txt is not and is listed as an unlocked local file.
  CliRun theirs = q("bob", tmp_ / "cli-bob", {"checkout", "--add", "C.txt", "Theirs-local.txt"});
  ASSERT_EQ(theirs.status, 0) << theirs.err;

  // Opened without a download, so the disk holds just what the puts below write. C.txt and
  // Zero.txt are left out and become the server-only rows.
  open_desktop_workspace("desk-ws", false);
  put("A.txt", "aaa");
  put("B.txt", "bbb", true);
  put("Zero-local.txt", "");
  put("a.txt", "lower", true);
  put("Own-local.txt", "mine");  // writable: the user's new file
  put("Checked-local.txt", "mine", true);
  put("Theirs-local.txt", "x");
  put("New-local.txt", "new");
  workspace::update_checkouts(root_, "an-earlier-id", std::vector<std::string>{"Checked-local.txt"},
                              {});
  // Zero-local.txt gets no snapshot, yet its row is expected as synced and unmodified, the same as
  // the files that have one.
  const std::vector<workspace::SnapshotEntry> synced{{"A.txt", 1}, {"B.txt", 1}, {"a.txt", 1}};
  workspace::snapshot_files_with_revisions(root_, synced);

  const json null = nullptr;
  struct Case {
    json fault;  // a fault plan, or null
    std::map<std::string, ListingRow> rows;
  };
  // A.txt and B.txt are both locked by alice, but the read-only B.txt is shown as tracked.
  // Checked-local.txt is read-only too and still shows as locked, being in a checkout record.
  // C.txt is not on disk, so its size of 3 comes from the server. Own-local.txt has size 4 from
  // "mine" in the desktop workspace, not 1 from the command-line copy.
  const std::vector<Case> cases = {
      {nullptr,
       {
           {"A.txt", {"locked", "synced", true, null, false, 3}},
           {"B.txt", {"tracked", "synced", true, null, false, 3}},
           {"C.txt", {"locked", "server_only", true, "bob", false, 3}},
           {"Checked-local.txt", {"locked", "local_only", true, null, true, 4}},
           {"New-local.txt", {"untracked", "local_only", false, null, true, 3}},
           {"Own-local.txt", {"locked", "local_only", true, null, true, 4}},
           {"Theirs-local.txt", {"untracked", "local_only", false, null, true, 1}},
           {"Zero-local.txt", {"tracked", "synced", false, null, false, 0}},
           {"Zero.txt", {"tracked", "server_only", false, null, false, null}},
           {"a.txt", {"tracked", "synced", false, null, false, 5}},
       }},
      // The lock list failing: every row as if nothing were locked.
      {json::parse(
           R"({"rules":[{"route":"GET /api/locks/*/status","fault":"status","status":500}]})"),
       {
           {"A.txt", {"tracked", "synced", false, null, false, 3}},
           {"B.txt", {"tracked", "synced", false, null, false, 3}},
           {"C.txt", {"tracked", "server_only", false, null, false, 3}},
           {"Checked-local.txt", {"untracked", "local_only", false, null, true, 4}},
           {"New-local.txt", {"untracked", "local_only", false, null, true, 3}},
           {"Own-local.txt", {"untracked", "local_only", false, null, true, 4}},
           {"Theirs-local.txt", {"untracked", "local_only", false, null, true, 1}},
           {"Zero-local.txt", {"tracked", "synced", false, null, false, 0}},
           {"Zero.txt", {"tracked", "server_only", false, null, false, null}},
           {"a.txt", {"tracked", "synced", false, null, false, 5}},
       }},
      // The file list failing: the local files alone, as tracked.
      {json::parse(
           R"({"rules":[{"route":"GET /api/files/*/list","fault":"status","status":503}]})"),
       {
           {"A.txt", {"tracked", "synced", false, null, false, 3}},
           {"B.txt", {"tracked", "synced", false, null, false, 3}},
           {"Checked-local.txt", {"tracked", "synced", false, null, false, 4}},
           {"New-local.txt", {"tracked", "synced", false, null, false, 3}},
           {"Own-local.txt", {"tracked", "synced", false, null, false, 4}},
           {"Theirs-local.txt", {"tracked", "synced", false, null, false, 1}},
           {"Zero-local.txt", {"tracked", "synced", false, null, false, 0}},
           {"a.txt", {"tracked", "synced", false, null, false, 5}},
       }},
  };
  // The fraction is absent or has three, six or nine digits, and the offset is spelled out:
  // "10.123+00:00" fits as an ending, while "10.1234+00:00" and "10Z" do not.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.is_null() ? "no fault" : c.fault.dump());
    if (!c.fault.is_null()) {
      ASSERT_TRUE(server_->set_faults(c.fault));
    }
    DesktopReply listed = desktop_->call("list_files");
    // Cleared right after the one call under test, so that the fault does not reach the next case.
    ASSERT_TRUE(server_->clear_faults());
    // The listing must succeed even when one of the two server requests fails; the fault shows
    // just in the rows.
    ASSERT_TRUE(listed.ok) << listed.result.dump();
    std::vector<std::string> paths;
    for (const json& entry : listed.result) {
      const std::string path = entry["path"];
      paths.push_back(path);
      auto expected = c.rows.find(path);
      // Catches a row that is not in the table. A missing, repeated or misplaced row is caught by
      // the comparison of the paths after the loop.
      ASSERT_NE(expected, c.rows.end()) << path;
      // The text and flag fields are converted from JSON here, and a value of the wrong type
      // throws. The holder and the size stay JSON so that null survives into the comparison.
      const ListingRow row{entry["status"],    entry["sync_status"], entry["is_locked"],
                           entry["locked_by"], entry["modified"],    entry["file_size"]};
      EXPECT_EQ(describe(row), describe(expected->second)) << path;
      // A local time exactly for the files on disk.
      if (entry["sync_status"] == "server_only") {
        EXPECT_TRUE(entry["last_modified"].is_null()) << path;
      } else {
        ASSERT_TRUE(entry["last_modified"].is_string()) << path;
        EXPECT_TRUE(std::regex_match(entry["last_modified"].get<std::string>(), time))
            << entry["last_modified"];
      }
    }
    // In byte order '-' comes before '.', so Zero-local.txt precedes Zero.txt, and a.txt follows
    // both because lower case sorts after upper case.
    std::vector<std::string> expected_paths;
    for (const auto& [path, row] : c.rows)
      expected_paths.push_back(path);  // std::map orders by bytes: upper case first
    EXPECT_EQ(paths, expected_paths);
  }
}

TEST_F(ListingE2eTest, CheckPendingSyncCountsWhatASyncWouldFetch) {
  commit({{"Kept.txt", "k"},
          {"Gone.txt", "g"},
          {"Theirs.txt", "t"},
          {"Content/Skipped.uasset", "s"},
          {"Behind.txt", "one"}});
  // Cloned with its files while Behind.txt is at revision 1. The commit that follows moves the
  // server to revision 2, which leaves exactly one file pending in the starting state.
  open_desktop_workspace("desk-ws", true);
  commit({{"Behind.txt", "two"}});
  // Drops what the setup requested; otherwise it could be counted against the first case.
  ASSERT_TRUE(server_->clear_requests());

  struct Case {
    std::string name;
    std::function<void()> arrange;  // on a workspace where only Behind.txt is pending
    json count;
    // How many requests with "/list" in their path the command may make. It is 0 when the
    // workspace folder is gone: the answer is then 0 without asking the server.
    std::size_t list_requests;
  };
  // The counts include Behind.txt. Removing Gone.txt gives 2, while a missing file that is ignored
  // or recorded as checked out leaves the count at 1. The lambdas capture by reference and run
  // later, one per round of the loop.
  const std::vector<Case> cases = {
      {"one behind the server", [] {}, 1, 1},
      {"a file missing", [&] { fs::remove(root_ / "Gone.txt"); }, 2, 1},
      // A checkout record of another workspace id (an earlier clone in the
      // same folder) keeps its file out of the sync.
      {"missing, checked out under another workspace id",
       [&] {
         fs::remove(root_ / "Theirs.txt");
         workspace::update_checkouts(root_, "an-earlier-id", std::vector<std::string>{"Theirs.txt"},
                                     {});
       },
       1, 1},
      {"missing, under an ignored folder",
       [&] {
         fs::remove(root_ / "Content/Skipped.uasset");
         // Starts with a newline so that the pattern gets a line of its own even if the file does
         // not end in one.
         std::ofstream(root_ / ".quarvaneignore", std::ios::app) << "\nContent/\n";
       },
       1, 1},
      {"missing, its snapshot gone too",
       [&] {
         // A file with neither a local copy nor a snapshot still counts as something to fetch, so
         // the expected number is 2.
         fs::remove(root_ / "Kept.txt");
         workspace::remove_snapshots(root_, std::vector<std::string>{"Kept.txt"});
       },
       2, 1},
      {"no folder", [&] { fs::rename(root_, tmp_ / "moved-away"); }, 0, 0},
  };
  // Saved before the first case so that the rule one case appends can be taken out again.
  const std::string ignore = listing_read(root_ / ".quarvaneignore");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    DesktopReply pending = desktop_->call("check_pending_sync");
    ASSERT_TRUE(pending.ok) << pending.result.dump();
    EXPECT_EQ(pending.result, c.count);
    // Reading the log also empties it, which gives the next case a fresh count.
    EXPECT_EQ(requests_to("/list").size(), c.list_requests);
    // Back to the workspace the cases start from.
    if (fs::exists(tmp_ / "moved-away"))
      fs::rename(tmp_ / "moved-away", root_);
    // The files come back with "x" in place of their first bytes and keep their old snapshots; the
    // later cases still expect them not to be pending.
    for (const std::string path : {"Gone.txt", "Theirs.txt", "Content/Skipped.uasset"})
      put(path, "x", true);
    put("Kept.txt", "k", true);
    // Kept.txt is the one file whose snapshot a case removes, so it alone needs a new one, at
    // revision 1.
    workspace::snapshot_files_with_revisions(
        root_, std::vector<workspace::SnapshotEntry>{{"Kept.txt", 1}});
    // Most cases leave no such record, and removing a missing file is not an error here.
    fs::remove(workspace::checkouts_path(root_, "an-earlier-id"));
    std::ofstream(root_ / ".quarvaneignore", std::ios::binary | std::ios::trunc) << ignore;
  }
}

TEST_F(ListingE2eTest, HistoryRequestsAsTheServerLogsThem) {
  commit({{"Doc.txt", "first"}});
  commit({{"Doc.txt", "second"}});
  open_desktop_workspace("desk-ws", false);
  ASSERT_TRUE(server_->clear_requests());
  const std::string base = "/api/files/1/history?";
  struct Case {
    std::string command;
    json args;
    // The whole request target with its query, compared as text, so the order of the parameters
    // and the way they are escaped count.
    std::string target;
  };
  // A slash inside the path becomes %2F, a space %20 and '#' %23; "é" becomes its two UTF-8 bytes,
  // %C3%A9. A limit or offset that is null gives the same request as one left out, and an offset
  // of -1 is passed on unchanged.
  const std::vector<Case> cases = {
      {"get_file_history",
       {{"path", "Content/My File#1.txt"}},
       base + "path=Content%2FMy%20File%231.txt&limit=50"},
      {"get_file_history", {{"path", "Docs/é.txt"}}, base + "path=Docs%2F%C3%A9.txt&limit=50"},
      {"get_repository_history", json::object(), base + "limit=50&offset=0"},
      {"get_repository_history",
       {{"limit", nullptr}, {"offset", nullptr}},
       base + "limit=50&offset=0"},
      {"get_repository_history", {{"limit", 10}, {"offset", 20}}, base + "limit=10&offset=20"},
      {"get_repository_history", {{"limit", 1}, {"offset", -1}}, base + "limit=1&offset=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    DesktopReply answer = desktop_->call(c.command, c.args);
    std::vector<std::string> targets;
    for (const json& r : requests_to("/history"))
      targets.push_back(r["target"]);
    // Comparing the full list also proves that the command made a single history request.
    EXPECT_EQ(targets, std::vector<std::string>{c.target});
    // With no offset given, value() returns null, which differs from -1, so just the negative
    // offset is exempt. The file history replies are not checked here because the paths they name
    // were never checked in.
    if (c.command == "get_repository_history" && c.args.value("offset", json()) != -1) {
      EXPECT_TRUE(answer.ok) << answer.result.dump();
    }
  }
  // The entries carry exactly the web interface's keys, newest first.
  DesktopReply history = desktop_->call("get_file_history", {{"path", "Doc.txt"}});
  ASSERT_TRUE(history.ok) << history.result.dump();
  ASSERT_EQ(history.result.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = history.result[0].begin(); it != history.result[0].end(); ++it)
    keys.push_back(it.key());
  // An exact set: a key too many fails the test just like a missing one.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("commit_hash", "message", "author",
                                                    "created_at", "files"));
  std::vector<std::string> file_keys;
  for (auto it = history.result[0]["files"][0].begin(); it != history.result[0]["files"][0].end();
       ++it)
    file_keys.push_back(it.key());
  EXPECT_THAT(file_keys,
              ::testing::UnorderedElementsAre("path", "revision_number", "file_size", "is_delete"));
  // The first entry is the second commit, which shows the newest-first order.
  EXPECT_EQ(history.result[0]["files"][0]["revision_number"], 2);
  EXPECT_EQ(history.result[0]["files"][0]["is_delete"], false);
}

TEST_F(ListingE2eTest, DownloadFileRevisionWritesOnlyInsideTheWorkspaceAndNeverOverEdits) {
  commit({{"Doc.txt", "first"}});
  commit({{"Doc.txt", "second"}});
  open_desktop_workspace("desk-ws", false);
  // The state of Doc.txt before the call. kReadOnly is revision 2 without a snapshot. kEdited has
  // a snapshot of revision 2 but other bytes on disk. kCheckedOutClean is writable, matches its
  // snapshot and stands in this workspace's checkout record.
  enum class Before { kNone, kReadOnly, kEdited, kCheckedOutClean };
  struct Case {
    std::string name;
    std::string save_to;  // "{root}" stands for the workspace folder
    Before before;
    json fault;  // a fault plan, or null
    bool ok;
    std::string content;  // the destination's bytes afterwards ("" when none)
    bool readonly;
    // Requests for file content. A refused destination must cost none, which shows that it is
    // turned down before the download starts.
    std::size_t requests;
  };
  const json cut_off =
      json::parse(R"({"rules":[{"route":"GET /api/files/*/content","fault":"truncate"}]})");
  // The NUL case gives its length because a plain literal would end at the NUL: 3 letters, 1 NUL
  // and 4 for ".txt" make 8. A checked-out file stays writable after the restore, and a cut-off
  // reply leaves the earlier "second" in place, still read-only.
  const std::vector<Case> cases = {
      {"absolute", "{root}/Doc.txt", Before::kReadOnly, nullptr, true, "first", true, 1},
      {"relative", "Doc.txt", Before::kNone, nullptr, true, "first", true, 1},
      {"another path", "Old/Doc-r1.txt", Before::kNone, nullptr, true, "first", true, 1},
      {"over an edit", "Doc.txt", Before::kEdited, nullptr, false, "my edit", false, 0},
      {"checked out, no edit", "Doc.txt", Before::kCheckedOutClean, nullptr, true, "first", false,
       1},
      {"climbing out", "../escape.txt", Before::kNone, nullptr, false, "", false, 0},
      {"absolute outside", (tmp_ / "escape.txt").string(), Before::kNone, nullptr, false, "", false,
       0},
      {"empty", "", Before::kNone, nullptr, false, "", false, 0},
      {"NUL byte", std::string("Doc\0.txt", 8), Before::kNone, nullptr, false, "", false, 0},
      {"metadata folder", ".quarvane/config.toml", Before::kNone, nullptr, false, "", false, 0},
      {"cut-off reply", "Doc.txt", Before::kReadOnly, cut_off, false, "second", true, 1},
  };
  ASSERT_TRUE(server_->clear_requests());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string save_to = c.save_to;
    // "{root}" is 6 characters long, so substr(6) keeps the slash: "{root}/Doc.txt" becomes the
    // workspace folder plus "/Doc.txt". For `dest` the slash goes too, 7 characters, which leaves
    // the path relative to root_.
    if (save_to.starts_with("{root}"))
      save_to = root_.string() + save_to.substr(6);
    const std::string dest = c.save_to.starts_with("{root}/") ? c.save_to.substr(7) : c.save_to;
    // Wipes what the previous case left: the extra folder, the file, its snapshot and the checkout
    // record. A leftover record or snapshot would change how the next case is judged.
    fs::remove_all(root_ / "Old");
    if (fs::exists(root_ / "Doc.txt"))
      (void)common::set_readonly(root_ / "Doc.txt", false);
    fs::remove(root_ / "Doc.txt");
    workspace::remove_snapshots(root_, std::vector<std::string>{"Doc.txt"});
    fs::remove(workspace::checkouts_path(root_, workspace_id_));
    // Records revision 2, so that finding revision 1 after a successful restore proves the record
    // was rewritten.
    const std::vector<workspace::SnapshotEntry> at_two{{"Doc.txt", 2}};
    switch (c.before) {
      case Before::kNone:
        break;
      case Before::kReadOnly:
        put("Doc.txt", "second", true);
        break;
      case Before::kEdited:
        put("Doc.txt", "second");
        // Taken between the two writes, so the snapshot describes "second" and the bytes that
        // follow count as an edit.
        workspace::snapshot_files_with_revisions(root_, at_two);
        put("Doc.txt", "my edit");
        break;
      case Before::kCheckedOutClean:
        put("Doc.txt", "second");
        workspace::snapshot_files_with_revisions(root_, at_two);
        workspace::update_checkouts(root_, workspace_id_, std::vector<std::string>{"Doc.txt"}, {});
        break;
    }
    if (!c.fault.is_null()) {
      ASSERT_TRUE(server_->set_faults(c.fault));
    }
    DesktopReply answer = desktop_->call(
        "download_file_revision", {{"path", "Doc.txt"}, {"revision", 1}, {"saveTo", save_to}});
    ASSERT_TRUE(server_->clear_faults());
    EXPECT_EQ(answer.ok, c.ok) << answer.result.dump();
    EXPECT_EQ(requests_to("/content").size(), c.requests);
    // An empty `content` marks the refused destinations. Since root_ lies directly in the
    // temporary folder, "../escape.txt" and the absolute path outside name the same file, and one
    // check covers both.
    if (c.content.empty()) {
      EXPECT_FALSE(fs::exists(tmp_ / "escape.txt"));
      continue;
    }
    EXPECT_EQ(listing_read(root_ / dest), c.content);
    EXPECT_EQ(listing_readonly(root_ / dest), c.readonly);
    // A restore to another path is left out, since these checks concern the record of Doc.txt
    // itself.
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

TEST_F(ListingE2eTest, GetRevisionContentAsTextUpToEightMebibytes) {
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  // `at` must be below `size`, as the byte is replaced and not appended.
  auto with_zero_at = [](std::size_t size, std::size_t at) {
    std::string bytes(size, 'a');
    bytes[at] = '\0';
    return bytes;
  };
  open_desktop_workspace("desk-ws", false);
  struct Case {
    std::string name;
    std::string bytes;
    // Whether the reply carries the content as a string; where this is false the field is not a
    // string.
    bool text;
    bool is_binary;
    bool too_large;
  };
  // A zero byte makes content binary if it lies within the first 8,192 bytes: offset 8,191 is the
  // last that counts, offset 8,192 no longer does. Size is judged before that, so an oversized
  // file of zero bytes is reported as too large and not as binary.
  const std::vector<Case> cases = {
      {"empty", "", true, false, false},
      {"exactly the limit", std::string(kLimit, 'x'), true, false, false},
      {"one byte more", std::string(kLimit + 1, 'x'), false, false, true},
      {"large with zero bytes", std::string(kLimit + 1, '\0'), false, false, true},
      {"zero at 8,191", with_zero_at(9000, 8191), false, true, false},
      {"zero at 8,192", with_zero_at(9000, 8192), true, false, false},
      {"Latin-1", "caf\xe9", true, false, false},
      {"lines to escape", "int a;\n\t\"q\" \\ \x01\r\n\n\xc3\xa9\x7f", true, false, false},
  };
  // Each round commits the same path once, so the counter equals the revision just made: the first
  // case is revision 1.
  int revision = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commit({{"Blob.bin", c.bytes}});
    ++revision;
    DesktopReply answer =
        desktop_->call("get_revision_content", {{"path", "Blob.bin"}, {"revision", revision}});
    // Shortened because a reply can hold 8 MiB of text.
    ASSERT_TRUE(answer.ok) << answer.result.dump().substr(0, 200);
    // The size is that of the stored bytes, also when the text is withheld or altered: the Latin-1
    // case has 4 bytes although its text comes back with 6.
    EXPECT_EQ(answer.result["size"], c.bytes.size());
    EXPECT_EQ(answer.result["is_binary"], c.is_binary);
    EXPECT_EQ(answer.result["too_large"], c.too_large);
    ASSERT_EQ(answer.result["text"].is_string(), c.text);
    // The byte 0xE9 alone is not valid UTF-8 and comes back as the replacement character U+FFFD,
    // which is the three bytes EF BF BD.
    if (c.name == "Latin-1") {
      EXPECT_EQ(answer.result["text"], "caf\xef\xbf\xbd");
    } else if (c.text) {
      EXPECT_EQ(answer.result["text"].get<std::string>(), c.bytes);
    }
  }
}

// A body marked Zstandard must be whole frames: none at all is as cut as
// half of one, and neither passes for an empty file.
TEST_F(ListingE2eTest, GetRevisionContentRefusesACutCompressedBody) {
  open_desktop_workspace("desk-ws", false);
  commit({{"Doc.txt", "hello"}});
  struct Case {
    std::string name;
    // The raw bytes of the reply, sent to the control endpoint in base64 because they need not be
    // valid text in JSON.
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no bytes", "", "Decompression failed: incomplete frame"},
      {"half a frame header", std::string("\x28\xb5\x2f\xfd\x20", 5),
       "Decompression failed: incomplete frame"},
      {"not Zstandard", "hello", "Decompression failed: Unknown frame descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header makes the client treat the body as Zstandard whatever it holds, so the error
    // comes from the decompressor and not from a failed request.
    ASSERT_TRUE(server_->control(
        "POST", "/__test/hostile",
        {{"lies", json::array({{{"route", "GET /api/files/*/content"},
                                {"lie", "replace"},
                                {"content_type", "application/octet-stream"},
                                {"headers", {{"X-Content-Encoding", "zstd"}}},
                                {"body_base64", common::base64_encode(c.body)}}})}}));
    DesktopReply answer =
        desktop_->call("get_revision_content", {{"path", "Doc.txt"}, {"revision", 1}});
    EXPECT_FALSE(answer.ok) << answer.result.dump();
    // Searches the dumped reply, so the message may be part of a longer text or sit inside an
    // object.
    EXPECT_NE(answer.result.dump().find(c.error), std::string::npos) << answer.result.dump();
  }
}

}  // namespace
}  // namespace quarvane::e2e
