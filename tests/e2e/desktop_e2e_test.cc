// The desktop core end to end: the built headless host against the test
// server, with the command line on the same workspaces, each program
// reading what the other wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "cli_runner.h"
#include "desktop_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_server::TestServerProcess;

// A missing or unreadable file gives an empty string instead of an error, so a comparison with
// expected text fails there and shows the difference.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// [workspace] of a workspace's config.toml, as written.
toml::table workspace_table(const fs::path& root) {
  // With exceptions enabled, toml++ throws when the file is missing or malformed, which GoogleTest
  // reports as a failure of the running test.
  const toml::table doc = toml::parse_file((root / ".quarvane/config.toml").string());
  const toml::table* ws = doc["workspace"].as_table();
  // The table is copied out because ws points into doc, which ends with this function. A config
  // without a [workspace] table gives an empty one, and lookups in it then fall back to their
  // value_or defaults.
  return ws != nullptr ? *ws : toml::table{};
}

// Gives each test its own server process and temporary folder, so revision numbers and repository
// ids start afresh and the tests can name them literally.
class DesktopE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user entry carries the same name and password that q and desktop_sign_in use later. The
    // one repository, game, is the one the tests clone by name from the command line and as repoId
    // 1 from the desktop.
    auto server = TestServerProcess::start(
        {.users = {"alice:alice-e2e-secret:user"}, .repositories = {"game"}});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so server_ is never
    // dereferenced while null.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // Runs one command to its end. An empty cwd means the temporary folder, so a relative clone
  // target such as cli-ws lands directly under it.
  CliRun q(const fs::path& cwd, const std::vector<std::string>& args) const {
    CliEnvironment env;
    env.cwd = cwd.empty() ? tmp_.path() : cwd;
    // Every command shares this folder, which lets a clone rely on an earlier trust and login. The
    // desktop host is given a different one and has to sign in for itself.
    env.config_home = tmp_ / "cli-config";
    env.extra["QUARVANE_PASSWORD"] = "alice-e2e-secret";
    return run_cli(env, args);
  }

  // The three calls build on each other: the fingerprint read from the handshake is handed back to
  // trust_server, and login follows once the server is trusted. ASSERT macros need a void function
  // and leave only this helper, not the calling test.
  void desktop_sign_in(DesktopRunner& desktop) {
    DesktopReply info = desktop.call("fetch_server_fingerprint", {{"url", server_->url()}});
    ASSERT_TRUE(info.ok) << info.result.dump();
    DesktopReply trusted = desktop.call(
        "trust_server",
        {{"url", server_->url()}, {"fingerprint", info.result["fingerprint_from_handshake"]}});
    ASSERT_TRUE(trusted.ok) << trusted.result.dump();
    DesktopReply login = desktop.call(
        "login",
        {{"serverUrl", server_->url()}, {"username", "alice"}, {"password", "alice-e2e-secret"}});
    ASSERT_TRUE(login.ok) << login.result.dump();
    EXPECT_EQ(login.result["username"], "alice");
  }

  testing::TempDir tmp_;
  std::unique_ptr<TestServerProcess> server_;
};

TEST_F(DesktopE2eTest, TrustSignInCloneCloseOpenAndTabsBesideTheCommandLine) {
  // The command line puts a file on the server.
  ASSERT_EQ(q({}, {"trust", server_->url(), "--yes"}).status, 0);
  ASSERT_EQ(q({}, {"login", server_->url(), "-u", "alice"}).status, 0);
  ASSERT_EQ(q({}, {"clone", "game", "cli-ws"}).status, 0);
  const fs::path cli_ws = tmp_ / "cli-ws";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before checkin reads it.
  std::ofstream(cli_ws / "README.txt") << "readme\n";
  CliRun checkin = q(cli_ws, {"checkin", "-m", "first", "--all"});
  ASSERT_EQ(checkin.status, 0) << checkin.err;
  ASSERT_EQ(q(cli_ws, {"lock", "release", "README.txt"}).status, 0);

  const fs::path config = tmp_ / "desktop-config";
  const fs::path desk_ws = tmp_ / "desk-ws";
  // Declared outside the block because the id is compared again after the host has been restarted.
  std::string desk_id;
  {
    // This block bounds the first host's life: its destructor waits for the process to end, so the
    // second host never runs on the same configuration folder at the same time.
    DesktopRunner desktop(config);
    ASSERT_TRUE(desktop.running());
    desktop_sign_in(desktop);

    // Desktop clone (the id as the number the web interface sends), then
    // the command line finds nothing to do in it.
    DesktopReply cloned = desktop.call(
        "clone_repository", {{"repoId", 1}, {"repoName", "game"}, {"localPath", desk_ws.string()}});
    ASSERT_TRUE(cloned.ok) << cloned.result.dump();
    desk_id = cloned.result["workspace_id"];
    EXPECT_EQ(read_file(desk_ws / "README.txt"), "readme\n");
    EXPECT_EQ(cloned.result["last_synced_revision"], 1);
    // Events are gathered while call waits for a reply, so those sent during the clone are already
    // in the list here. One match among them is enough.
    bool progress = false;
    for (const json& e : desktop.events())
      progress = progress || e["event"] == "download-progress";
    EXPECT_TRUE(progress);
    CliRun status = q(desk_ws, {"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "No changes\n");

    // Close, then open again: the same workspace.
    ASSERT_TRUE(desktop.call("close_repository").ok);
    EXPECT_TRUE(desktop.call("get_repository").result.is_null());
    DesktopReply opened = desktop.call("open_repository", {{"localPath", desk_ws.string()}});
    ASSERT_TRUE(opened.ok) << opened.result.dump();
    EXPECT_EQ(opened.result["workspace_id"], desk_id);

    // The command line's clone opens with its own id and owner.
    DesktopReply cli_opened = desktop.call("open_repository", {{"localPath", cli_ws.string()}});
    ASSERT_TRUE(cli_opened.ok) << cli_opened.result.dump();
    const toml::table cli_table = workspace_table(cli_ws);
    EXPECT_EQ(cli_opened.result["workspace_id"], cli_table["id"].value_or(std::string()));
    EXPECT_EQ(cli_table["owner"].value_or(std::string()), "alice");
    EXPECT_EQ(cli_opened.result["last_synced_revision"], 1);
    CliRun cli_status = q(cli_ws, {"status"});
    EXPECT_EQ(cli_status.out, "No changes\n") << cli_status.err;

    DesktopReply tabs = desktop.call("get_open_tabs");
    // Desk-ws was cloned, closed and reopened, then cli-ws was opened: three openings of two
    // workspaces must leave two tabs, the last one opened being active.
    ASSERT_EQ(tabs.result["tabs"].size(), 2u) << tabs.result.dump();
    EXPECT_EQ(tabs.result["active_tab_id"], cli_opened.result["workspace_id"]);
  }

  // A restart restores the session and then the tabs.
  DesktopRunner again(config);
  DesktopReply restored_user = again.call("try_restore_auth");
  ASSERT_TRUE(restored_user.ok) << restored_user.result.dump();
  // Checked apart from ok, since a successful reply may still carry a null result.
  ASSERT_FALSE(restored_user.result.is_null());
  DesktopReply tabs = again.call("restore_open_tabs");
  ASSERT_TRUE(tabs.ok) << tabs.result.dump();
  ASSERT_EQ(tabs.result["tabs"].size(), 2u) << tabs.result.dump();
  // The desktop's own clone was opened before the command line's, and the restart must keep that
  // order.
  EXPECT_EQ(tabs.result["tabs"][0]["workspace_id"], desk_id);
  EXPECT_EQ(workspace_table(desk_ws)["owner"].value_or(std::string()), "alice");
}

// A path's row of a desktop listing, or null.
json row_of(const json& listing, const std::string& path) {
  for (const json& row : listing) {
    // The first match wins and is returned as a copy, so it stays valid after the listing is gone.
    if (row["path"] == path)
      return row;
  }
  return nullptr;
}

TEST_F(DesktopE2eTest, CommandLineCheckInsShowInTheListingAndADesktopRestoreInCommandLineStatus) {
  ASSERT_EQ(q({}, {"trust", server_->url(), "--yes"}).status, 0);
  ASSERT_EQ(q({}, {"login", server_->url(), "-u", "alice"}).status, 0);
  ASSERT_EQ(q({}, {"clone", "game", "cli-ws"}).status, 0);
  const fs::path cli_ws = tmp_ / "cli-ws";
  std::ofstream(cli_ws / "README.txt") << "one\n";
  ASSERT_EQ(q(cli_ws, {"checkin", "-m", "first", "--all"}).status, 0);
  ASSERT_EQ(q(cli_ws, {"lock", "release", "README.txt"}).status, 0);

  const fs::path desk_ws = tmp_ / "desk-ws";
  DesktopRunner desktop(tmp_ / "desktop-config");
  ASSERT_TRUE(desktop.running());
  desktop_sign_in(desktop);
  DesktopReply cloned = desktop.call(
      "clone_repository", {{"repoId", 1}, {"repoName", "game"}, {"localPath", desk_ws.string()}});
  ASSERT_TRUE(cloned.ok) << cloned.result.dump();
  DesktopReply pending = desktop.call("check_pending_sync");
  ASSERT_TRUE(pending.ok) << pending.result.dump();
  // Baseline for the counts below: a fresh clone has nothing to fetch.
  EXPECT_EQ(pending.result, 0);

  // The command line checks in a new revision and a new file.
  ASSERT_EQ(q(cli_ws, {"checkout", "README.txt"}).status, 0);
  std::ofstream(cli_ws / "README.txt") << "two\n";
  std::ofstream(cli_ws / "Notes.txt") << "notes\n";
  CliRun second = q(cli_ws, {"checkin", "-m", "second", "--all"});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(q(cli_ws, {"lock", "release", "README.txt", "Notes.txt"}).status, 0);

  DesktopReply listed = desktop.call("list_files");
  ASSERT_TRUE(listed.ok) << listed.result.dump();
  // Nothing has synced desk-ws since its clone, so on disk it still has the first README.txt and
  // no Notes.txt, while the server has both new revisions.
  const json readme = row_of(listed.result, "README.txt");
  const json notes = row_of(listed.result, "Notes.txt");
  // Indexing a null const json by key throws, so both rows are checked before their fields are
  // read.
  ASSERT_FALSE(readme.is_null() || notes.is_null()) << listed.result.dump();
  EXPECT_EQ(readme["version"], 2);
  // The row stays "synced" although the local copy is one revision old; being behind shows in the
  // pending count instead.
  EXPECT_EQ(readme["sync_status"], "synced");
  EXPECT_EQ(notes["sync_status"], "server_only");
  EXPECT_EQ(notes["status"], "tracked");
  // Two files are waiting: README.txt, held at revision 1 while the server has 2, and Notes.txt,
  // not held at all.
  EXPECT_EQ(desktop.call("check_pending_sync").result, 2);

  // The command line brings the desktop's workspace up to date; the
  // desktop then restores the first revision, which the command line sees
  // as behind the server, not as an edit.
  CliRun synced = q(desk_ws, {"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  // The running host must notice what another program did to the workspace, without being
  // restarted or reopening it.
  EXPECT_EQ(desktop.call("check_pending_sync").result, 0);
  // Saving onto the workspace's own file, rather than elsewhere, is what makes this a restore.
  DesktopReply restored = desktop.call(
      "download_file_revision",
      {{"path", "README.txt"}, {"revision", 1}, {"saveTo", desk_ws.string() + "/README.txt"}});
  ASSERT_TRUE(restored.ok) << restored.result.dump();
  EXPECT_EQ(read_file(desk_ws / "README.txt"), "one\n");
  // Only README.txt is behind now, at revision 1 of 2; Notes.txt is still current.
  EXPECT_EQ(desktop.call("check_pending_sync").result, 1);
  CliRun status = q(desk_ws, {"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "No changes\n");
  // Sync must replace the restored text with the newest revision, which it could not be expected
  // to do had the restore counted as a local edit.
  CliRun again = q(desk_ws, {"sync"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(desk_ws / "README.txt"), "two\n");
}

}  // namespace
}  // namespace quarvane::e2e
