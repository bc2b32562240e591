// Check-in, sync and the checkout commands through the headless host: the
// road of one check-in against the server's request log and the files it
// leaves, the command line and the desktop each syncing what the other
// checked in, and a host killed during the upload or the commit whose
// successor finishes the check-in without sending a chunk or a file twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "cli_runner.h"
#include "desktop_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_server::TestServerProcess;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the owner's write bit instead of trying to open the file, so the answer is the same when
// the tests run as root. A missing file counts as not writable.
bool is_writable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// The same size and seed give the same bytes, because the sequence of mt19937 is fixed by the
// standard. A test can therefore build the expected content again instead of keeping it, and
// random bytes keep the chunks of a file from being equal to one another.
std::string random_text(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(gen() & 0xff);
  return out;
}

// One server with one user and one repository, seen by two programs that each have a workspace and
// a configuration folder of their own. Tests change files through one program, then judge the
// result by the server's request log, by the files on disk and by what the other program makes of
// it.
class DesktopCheckinE2eTest : public ::testing::Test {
 protected:
  // Leaves the repository at revision 1 with README.txt and Old/Gone.txt, and lets go of the locks
  // the check-in took, so a test starts with both files free to check out.
  void SetUp() override {
    auto server = TestServerProcess::start({.users = {"alice:alice-e2e-secret:user"},
                                            .repositories = {"game"},
                                            // Room for the host's kept-alive upload connections
                                            // beside a held request and the wait for it.
                                            .extra_args = {"--threads", "64"}});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // These commands run as separate processes, so the clone depends on the trust and the sign-in
    // that the two before it stored.
    ASSERT_EQ(q({}, {"trust", server_->url(), "--yes"}).status, 0);
    ASSERT_EQ(q({}, {"login", server_->url(), "-u", "alice"}).status, 0);
    ASSERT_EQ(q({}, {"clone", "game", "cli-ws"}).status, 0);
    std::ofstream(cli_ws() / "README.txt") << "one\n";
    std::filesystem::create_directories(cli_ws() / "Old");
    std::ofstream(cli_ws() / "Old/Gone.txt") << "gone\n";
    ASSERT_EQ(q(cli_ws(), {"checkin", "-m", "first", "--all"}).status, 0);
    ASSERT_EQ(q(cli_ws(), {"lock", "release", "README.txt", "Old/Gone.txt"}).status, 0);
  }

  fs::path cli_ws() const { return tmp_ / "cli-ws"; }
  fs::path desk_ws() const { return tmp_ / "desk-ws"; }
  // Kept apart from the command line's cli-config. It outlives a host, which is how a second
  // DesktopRunner can restore the sign-in of the first.
  fs::path config() const { return tmp_ / "desktop-config"; }

  // An empty cwd means the temporary folder, for commands that run before there is a workspace.
  // The password goes in through extra because run_cli removes an inherited QUARVANE_PASSWORD and
  // sets the extra variables after that.
  CliRun q(const fs::path& cwd, const std::vector<std::string>& args) const {
    CliEnvironment env;
    env.cwd = cwd.empty() ? tmp_.path() : cwd;
    env.config_home = tmp_ / "cli-config";
    env.extra["QUARVANE_PASSWORD"] = "alice-e2e-secret";
    return run_cli(env, args);
  }

  // Trusts the fingerprint that the host itself read from the handshake, then signs in and clones,
  // in that order. A failed ASSERT here leaves this helper but not the test that called it.
  void sign_in_and_clone(DesktopRunner& desktop) {
    DesktopReply info = desktop.call("fetch_server_fingerprint", {{"url", server_->url()}});
    ASSERT_TRUE(info.ok) << info.result.dump();
    ASSERT_TRUE(
        desktop
            .call("trust_server", {{"url", server_->url()},
                                   {"fingerprint", info.result["fingerprint_from_handshake"]}})
            .ok);
    ASSERT_TRUE(desktop
                    .call("login", {{"serverUrl", server_->url()},
                                    {"username", "alice"},
                                    {"password", "alice-e2e-secret"}})
                    .ok);
    // Id 1 is the single repository that SetUp had the server create.
    DesktopReply cloned =
        desktop.call("clone_repository",
                     {{"repoId", 1}, {"repoName", "game"}, {"localPath", desk_ws().string()}});
    ASSERT_TRUE(cloned.ok) << cloned.result.dump();
  }

  // A new host on the same configuration, signed in again and on the workspace.
  void reopen(DesktopRunner& desktop) {
    // No password is given, so this works only after an earlier host signed in on the same
    // configuration. A null user is checked apart from ok, because a call that succeeds may still
    // have restored nobody.
    DesktopReply user = desktop.call("try_restore_auth");
    ASSERT_TRUE(user.ok && !user.result.is_null()) << user.result.dump();
    DesktopReply opened = desktop.call("open_repository", {{"localPath", desk_ws().string()}});
    ASSERT_TRUE(opened.ok) << opened.result.dump();
  }

  // Reading also empties the log, so two calls in a row bracket what happened between them. Tests
  // call it once and drop the result to mark a starting point. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value; on failure the caller gets an empty array.
  json log_since_clear() {
    auto log = server_->requests();
    EXPECT_TRUE(log) << log.error();
    EXPECT_TRUE(server_->clear_requests());
    return log ? *log : json::array();
  }
  // The text may stand anywhere in the path, not just at its end: "/chunks/" finds an upload whose
  // chunk id follows it. The method then keeps a POST to /chunks/exists apart from a PUT of a
  // chunk.
  static std::vector<json> with_path(const json& log, const std::string& method,
                                     const std::string& suffix) {
    std::vector<json> out;
    for (const json& r : log) {
      const std::string path = r["path"];
      if (r["method"] == method && path.find(suffix) != std::string::npos)
        out.push_back(r);
    }
    return out;
  }
  // The commits of the repository named `message`, as the desktop lists them.
  static std::vector<json> commits_named(DesktopRunner& desktop, const std::string& message) {
    // The message must match exactly, so tests give each check-in a message of its own. The limit
    // of 200 is far above the number of commits a test makes here.
    DesktopReply history = desktop.call("get_repository_history", {{"limit", 200}});
    EXPECT_TRUE(history.ok) << history.result.dump();
    std::vector<json> out;
    for (const json& c : history.result) {
      if (c.value("message", "") == message)
        out.push_back(c);
    }
    return out;
  }

  // Declared before server_ and so destroyed after it: the folder is still there while the server
  // object is taken down.
  testing::TempDir tmp_;
  std::unique_ptr<TestServerProcess> server_;
};

// Follows the revisions in turn: SetUp made 1, the desktop's check-in makes 2, and the command
// line then adds its own on top. The later steps depend on the state the earlier ones leave.
TEST_F(DesktopCheckinE2eTest, TheRoadOfOneCheckInThenEachProgramSyncsWhatTheOtherDid) {
  DesktopRunner desktop(config());
  ASSERT_TRUE(desktop.running());
  sign_in_and_clone(desktop);
  ASSERT_TRUE(desktop.call("checkout_files", {{"paths", {"README.txt"}}}).ok);
  EXPECT_TRUE(is_writable(desk_ws() / "README.txt"));
  // This write works because the checkout made the file writable; after a clone or a check-in it
  // is read-only.
  std::ofstream(desk_ws() / "README.txt", std::ios::trunc) << "two, from the desktop\n";
  // 3 << 20 is 3,145,728 bytes, enough for more than one chunk. The file is new, so it needs no
  // checkout before it is written.
  std::ofstream(desk_ws() / "Big.bin", std::ios::binary) << random_text(3 << 20, 7);
  (void)log_since_clear();

  // Old/Gone.txt is still on disk here, so the check-in itself has to remove it, along with the
  // folder that it leaves empty.
  DesktopReply checked_in = desktop.call("checkin_files", {{"paths", {"README.txt", "Big.bin"}},
                                                           {"message", "desktop work"},
                                                           {"deletePaths", {"Old/Gone.txt"}}});
  ASSERT_TRUE(checked_in.ok) << checked_in.result.dump();
  EXPECT_TRUE(checked_in.result.is_null());

  // The request log: locks before the chunk queries, queries of at most
  // 1,000 ids, each chunk sent once, batches of at most 50 under one hash.
  const json log = log_since_clear();
  // log.size() stands for "not seen". A missing checkout or chunk query then fails one of the two
  // order checks below, while a missing commit is caught by the count of hashes.
  std::size_t checkout_at = log.size(), exists_at = log.size(), commit_at = log.size();
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string path = log[i]["path"];
    if (path.ends_with("/checkout") && checkout_at == log.size())
      checkout_at = i;
    if (path.ends_with("/chunks/exists") && exists_at == log.size())
      exists_at = i;
    if (path.ends_with("/commit") && commit_at == log.size())
      commit_at = i;
  }
  EXPECT_LT(checkout_at, exists_at);
  EXPECT_LT(exists_at, commit_at);
  for (const json& r : with_path(log, "POST", "/chunks/exists")) {
    const json body = json::parse(r["body"].get<std::string>());
    EXPECT_LE(body["hashes"].size(), 1000u);
  }
  // The chunk's id is part of the path, so an insert that finds the path already there means the
  // same chunk was uploaded twice.
  std::set<std::string> sent;
  for (const json& r : with_path(log, "PUT", "/chunks/"))
    EXPECT_TRUE(sent.insert(r["path"].get<std::string>()).second) << r["path"];
  EXPECT_GE(sent.size(), 2u);  // the big file is more than one chunk
  std::set<std::string> hashes;
  for (const json& r : with_path(log, "POST", "/commit")) {
    const json body = json::parse(r["body"].get<std::string>());
    EXPECT_LE(body["files"].size(), 50u);
    hashes.insert(body["commit_hash"].get<std::string>());
  }
  // Exactly one hash means that at least one commit was sent and that all batches belong to the
  // same check-in.
  EXPECT_EQ(hashes.size(), 1u);

  // The files: revision raised, session gone, records and changelist
  // emptied, the committed files read-only, the deleted one gone.
  EXPECT_FALSE(fs::exists(desk_ws() / ".quarvane/upload-session.json"));
  EXPECT_FALSE(is_writable(desk_ws() / "README.txt"));
  EXPECT_FALSE(is_writable(desk_ws() / "Big.bin"));
  EXPECT_FALSE(fs::exists(desk_ws() / "Old"));
  DesktopReply repo = desktop.call("get_repository");
  ASSERT_TRUE(repo.ok);
  // SetUp's check-in was revision 1, so this one is 2. The value is looked up both in the running
  // host and in the file on disk, because a later host has just the file to go by.
  EXPECT_EQ(repo.result["last_synced_revision"], 2);
  EXPECT_THAT(slurp(desk_ws() / ".quarvane/config.toml"),
              ::testing::HasSubstr("last_synced_revision = 2"));
  const std::string workspace_id = repo.result["workspace_id"];
  // The exact text is compared, so a records file that was removed instead of emptied would fail
  // here too.
  EXPECT_EQ(slurp(desk_ws() / (".quarvane/checkouts_" + workspace_id + ".json")), "[]");
  const json changelists =
      json::parse(slurp(desk_ws() / (".quarvane/changelists_" + workspace_id + ".json")));
  EXPECT_TRUE(changelists["changelists"][0]["files"].empty());
  const json snapshots = json::parse(slurp(desk_ws() / ".quarvane/snapshots.json"));
  EXPECT_EQ(snapshots["files"]["README.txt"]["revision"], 2);
  EXPECT_EQ(snapshots["files"]["Big.bin"]["revision"], 2);
  // With the locks let go, the command line sees nothing to do there.
  ASSERT_TRUE(desktop.call("release_lock", {{"path", "README.txt"}}).ok);
  ASSERT_TRUE(desktop.call("release_lock", {{"path", "Big.bin"}}).ok);
  // The command line runs inside the desktop's workspace here, so a clean status shows that it can
  // read the records the desktop wrote.
  CliRun status = q(desk_ws(), {"status"});
  EXPECT_EQ(status.out, "No changes\n") << status.err;

  // The command line syncs the desktop's check-in, then checks in its own.
  CliRun synced = q(cli_ws(), {"sync"});
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(slurp(cli_ws() / "README.txt"), "two, from the desktop\n");
  // The same size and seed as above rebuild the bytes the desktop checked in.
  EXPECT_EQ(slurp(cli_ws() / "Big.bin"), random_text(3 << 20, 7));
  EXPECT_FALSE(fs::exists(cli_ws() / "Old/Gone.txt"));
  // README.txt has to be checked out before it can be overwritten. Cli.txt is new and is picked up
  // by --all.
  ASSERT_EQ(q(cli_ws(), {"checkout", "README.txt"}).status, 0);
  std::ofstream(cli_ws() / "README.txt", std::ios::trunc) << "three, from the command line\n";
  std::ofstream(cli_ws() / "Cli.txt") << "cli\n";
  CliRun cli_checkin = q(cli_ws(), {"checkin", "-m", "cli work", "--all"});
  ASSERT_EQ(cli_checkin.status, 0) << cli_checkin.err;
  ASSERT_EQ(q(cli_ws(), {"lock", "release", "README.txt", "Cli.txt"}).status, 0);

  // The desktop syncs it, leaving its own edit alone.
  ASSERT_TRUE(fs::remove(desk_ws() / "Big.bin"));
  // Null paths mean the whole workspace. Big.bin has not changed on the server since revision 2,
  // so it is fetched because it is missing from disk and not because it is out of date.
  DesktopReply desk_sync = desktop.call("sync_files", {{"paths", nullptr}, {"force", false}});
  ASSERT_TRUE(desk_sync.ok) << desk_sync.result.dump();
  EXPECT_EQ(desk_sync.result["downloaded"], 3);  // README, Cli and the removed Big.bin
  EXPECT_EQ(slurp(desk_ws() / "README.txt"), "three, from the command line\n");
  EXPECT_EQ(slurp(desk_ws() / "Cli.txt"), "cli\n");
  EXPECT_EQ(slurp(desk_ws() / "Big.bin"), random_text(3 << 20, 7));
  EXPECT_FALSE(is_writable(desk_ws() / "Cli.txt"));
  EXPECT_EQ(q(desk_ws(), {"status"}).out, "No changes\n");
}

// Where the first host dies.
struct CheckinKillCase {
  const char* name;
  const char* route;
  // Which request on the route is held: with 2, the first goes through and the second is caught.
  int nth;
  // "before" stops the request ahead of the server's own work on it, "after" once that work is
  // done, so the two differ in what the server already has when the host dies.
  const char* when;
  int files;
};

// Each round has a first host start a check-in, kills it while the server holds one of its
// requests, and lets a second host make the same call. The log is cut at the kill, so what the two
// hosts sent can be compared.
TEST_F(DesktopCheckinE2eTest, AHostKilledMidCheckInIsFinishedByTheNextWithoutRepeats) {
  const CheckinKillCase cases[] = {
      {"during the upload", "PUT /api/files/*/chunks/*", 2, "after", 60},
      // Two batches of one hash: the second is held before the server acts on it.
      {"during the commit", "POST /api/files/*/commit", 2, "before", 60},
  };
  // Goes into the folder names and the random seeds, so a later round has files and chunks the
  // server has not seen. It also tells the first round, which must clone, from the next, which
  // finds the workspace in place.
  int round = 0;
  for (const CheckinKillCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = std::string("killed ") + c.name;
    std::vector<std::string> paths;
    std::map<std::string, std::string> contents;
    {
      // The inner scope ends the first host's object before a second host starts on the same
      // configuration and workspace.
      DesktopRunner first(config());
      if (round == 0) {
        sign_in_and_clone(first);
      } else {
        reopen(first);
      }
      // Files of several chunks, and for the upload two commit batches.
      for (int i = 0; i < c.files; ++i) {
        const std::string path =
            "Round" + std::to_string(round) + "/F" + std::to_string(i) + ".bin";
        // Files 0 to 2 get 3 MiB of random bytes and the other 57 a short text. In round 1, file 2
        // is Round1/F2.bin with seed 102. Sixty files at no more than 50 a batch need at least two
        // commits, which is what lets the second commit be held.
        contents[path] = i < 3 ? random_text(3 << 20, 100 * round + i)
                               : "small " + std::to_string(round) + " " + std::to_string(i);
        fs::create_directories((desk_ws() / path).parent_path());
        std::ofstream(desk_ws() / path, std::ios::binary) << contents[path];
        paths.push_back(path);
      }
      (void)log_since_clear();
      // The hold has to be set before the check-in is sent, or the request it is meant for could
      // already have passed.
      ASSERT_TRUE(
          server_->control("POST", "/__test/holds",
                           {{"points", {{{"route", c.route}, {"nth", c.nth}, {"when", c.when}}}}}));
      // Sent without waiting for an answer: the host is killed while its request is held, so a
      // call that waits would not get one.
      first.send("checkin_files",
                 {{"paths", paths}, {"message", message}, {"deletePaths", json::array()}});
      // Waits up to two minutes for one request to be caught, so the kill lands at a known point
      // instead of after a guessed delay.
      auto held = server_->control("GET", "/__test/holds/wait?count=1&timeout_ms=120000");
      ASSERT_TRUE(held && !(*held)["held"].empty()) << (held ? held->dump() : held.error());
      // Kill first, lift the hold second. In the other order the host could get its reply and
      // carry on with the check-in.
      first.kill_now();
      ASSERT_TRUE(server_->control("DELETE", "/__test/holds"));
    }
    const json before = log_since_clear();
    std::set<std::string> stored;  // chunks the server took from the first host
    for (const json& r : with_path(before, "PUT", "/chunks/")) {
      // A chunk counts as stored if the server answered 200. One whose upload did not get that far
      // may rightly be sent again by the second host.
      if (r["status"] == 200)
        stored.insert(r["path"].get<std::string>());
    }
    std::set<std::string> first_hashes;
    for (const json& r : with_path(before, "POST", "/commit"))
      first_hashes.insert(
          json::parse(r["body"].get<std::string>())["commit_hash"].get<std::string>());

    DesktopRunner second(config());
    reopen(second);
    // The same paths and message as the first host's call, which is what makes this the same
    // check-in taken up again and not a new one.
    DesktopReply done = second.call(
        "checkin_files", {{"paths", paths}, {"message", message}, {"deletePaths", json::array()}});
    ASSERT_TRUE(done.ok) << done.result.dump();
    const json after = log_since_clear();
    for (const json& r : with_path(after, "PUT", "/chunks/"))
      EXPECT_FALSE(stored.contains(r["path"].get<std::string>())) << "sent twice: " << r["path"];
    std::set<std::string> second_hashes;
    for (const json& r : with_path(after, "POST", "/commit"))
      second_hashes.insert(
          json::parse(r["body"].get<std::string>())["commit_hash"].get<std::string>());
    // The second host still has to commit something, and all of it under one hash.
    EXPECT_EQ(second_hashes.size(), 1u);
    // A host killed during the upload may not have reached a commit, and then there is no earlier
    // hash to compare with. When there is one, the second host must carry on under it.
    if (!first_hashes.empty()) {
      EXPECT_EQ(second_hashes, first_hashes);
    }
    const std::vector<json> commits = commits_named(second, message);
    // Two batches from two hosts must still show up as a single commit in the history.
    ASSERT_EQ(commits.size(), 1u);
    std::set<std::string> committed;
    // A path listed twice fails the insert, and a path left out makes the count below fall short
    // of the 60 files.
    for (const json& f : commits[0]["files"])
      EXPECT_TRUE(committed.insert(f["path"].get<std::string>()).second) << f["path"];
    EXPECT_EQ(committed.size(), paths.size());

    // Every file once, with its content.
    CliRun synced = q(cli_ws(), {"sync"});
    ASSERT_EQ(synced.status, 0) << synced.err;
    for (const auto& [path, bytes] : contents)
      EXPECT_EQ(slurp(cli_ws() / path), bytes) << path;
    EXPECT_FALSE(fs::exists(desk_ws() / ".quarvane/upload-session.json"));
    // A plain sync afterwards shows that the workspace is still usable, which the next round
    // relies on when it reopens it.
    DesktopReply desk_synced = second.call("sync_files");
    ASSERT_TRUE(desk_synced.ok) << desk_synced.result.dump();
    ++round;
  }
}

// What the server does to the commit, and how the host's check-in ends.
struct HostCommitFaultCase {
  const char* name;
  json rule;  // one fault rule on the commit route
  bool ok;
  // The first attempt counts too: two replies of 500 and the success after them make 3.
  std::size_t commit_requests;
  const char* error;  // part of the error text when it fails
};

// The number of commit requests tells whether the host tried again. A 500 or a cut-off reply is
// worth a repeat; a refusal, or a complete reply that says the commit failed, must end the
// check-in after one request.
TEST_F(DesktopCheckinE2eTest, CommitFailuresThroughTheHostAreRetriedOnlyWhenARepeatCanMendThem) {
  const HostCommitFaultCase cases[] = {
      {"500 twice, then success",
       {{"fault", "status"}, {"status", 500}, {"times", 2}},
       true,
       3,
       ""},
      {"403 is not repeated",
       {{"fault", "status"}, {"status", 403}, {"message", "no"}},
       false,
       1,
       "Permission denied"},
      {"a cut-off reply is repeated", {{"fault", "truncate"}}, true, 2, ""},
      {"a success reply saying otherwise",
       {{"fault", "reply"}, {"status", 200}, {"reply", R"({"success":false,"data":null})"}},
       false,
       1,
       "did not accept"},
  };
  DesktopRunner desktop(config());
  sign_in_and_clone(desktop);
  int row = 0;
  for (const HostCommitFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a file of its own and uses its path as the message too, so commits_named finds
    // that row's commit and no other.
    const std::string path = "Rows/Row" + std::to_string(row++) + ".bin";
    fs::create_directories(desk_ws() / "Rows");
    std::ofstream(desk_ws() / path, std::ios::binary) << "row " << path;
    // The table is const, so the route is added to a copy.
    json rule = c.rule;
    rule["route"] = "POST /api/files/*/commit";
    ASSERT_TRUE(server_->control("POST", "/__test/faults", {{"rules", {rule}}}));
    (void)log_since_clear();
    DesktopReply answer = desktop.call(
        "checkin_files", {{"paths", {path}}, {"message", path}, {"deletePaths", json::array()}});
    // An empty list takes the rule away again, so one without a limit on its uses cannot act on
    // the next row's commit.
    ASSERT_TRUE(server_->control("POST", "/__test/faults", {{"rules", json::array()}}));
    EXPECT_EQ(answer.ok, c.ok) << answer.result.dump();
    EXPECT_EQ(with_path(log_since_clear(), "POST", "/commit").size(), c.commit_requests);
    // The 403 row leaves a session behind, and the row after it must still commit its own file and
    // end with no session.
    const bool session_left = fs::exists(desk_ws() / ".quarvane/upload-session.json");
    if (c.ok) {
      // From a cut-off reply the host cannot tell whether the commit was made, so the repeat must
      // not add a second one.
      EXPECT_EQ(commits_named(desktop, path).size(), 1u);
      EXPECT_FALSE(is_writable(desk_ws() / path));
      EXPECT_FALSE(session_left);
    } else {
      EXPECT_THAT(answer.result.dump(), ::testing::HasSubstr(c.error));
      EXPECT_TRUE(is_writable(desk_ws() / path)) << "a failed check-in keeps the edit editable";
      EXPECT_TRUE(session_left) << "a failed commit keeps its session to resume";
      EXPECT_TRUE(commits_named(desktop, path).empty());
    }
  }
}

// One file's state after a sync through the host.
struct HostSyncedFileCase {
  const char* path;
  const char* content;  // nullptr: gone
  // Not looked at when content is nullptr, since there is no file to ask.
  bool writable;
};

// Sets up one file for each way in which the server's copy and the local copy can differ, syncs
// without force, and then forces two of them by name.
TEST_F(DesktopCheckinE2eTest, SyncThroughTheHostLeavesEveryLocalEditAloneUnlessForced) {
  // The names tell what happens to each later: Clean stays as it is, Stale changes on the server,
  // Held and Edited change on both sides, Missing is removed locally, and GoneEdited/E.txt is
  // deleted on the server but edited locally.
  const std::map<std::string, std::string> first = {
      {"Clean.txt", "clean 1\n"},     {"Stale.txt", "stale 1\n"},
      {"Held.txt", "held 1\n"},       {"Edited.txt", "edited 1\n"},
      {"Missing.txt", "missing 1\n"}, {"GoneEdited/E.txt", "gone edited 1\n"}};
  // Files are read-only after a check-in, so the write bit is added before the file is opened. The
  // error code takes the failure for a file that does not exist yet, which lets the same helper
  // create files and overwrite them.
  auto write_cli = [&](const std::string& path, const std::string& bytes) {
    fs::create_directories((cli_ws() / path).parent_path());
    std::error_code absent;
    fs::permissions(cli_ws() / path, fs::perms::owner_write, fs::perm_options::add, absent);
    std::ofstream(cli_ws() / path, std::ios::trunc | std::ios::binary) << bytes;
  };
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : first) {
    write_cli(path, bytes);
    paths.push_back(path);
  }
  std::vector<std::string> args = {"checkin", "-m", "sync rows"};
  args.insert(args.end(), paths.begin(), paths.end());
  ASSERT_EQ(q(cli_ws(), args).status, 0);
  std::vector<std::string> release = {"lock", "release"};
  release.insert(release.end(), paths.begin(), paths.end());
  ASSERT_EQ(q(cli_ws(), release).status, 0);

  // The desktop has to clone here, after the first contents and before the server moves on;
  // otherwise its workspace would start up to date and the sync would have nothing to decide.
  DesktopRunner desktop(config());
  sign_in_and_clone(desktop);

  // The server moves on: three files changed, two deleted.
  for (const char* path : {"Stale.txt", "Held.txt", "Edited.txt"}) {
    // The new text is built from the path, so Stale.txt now holds "Stale.txt 2".
    ASSERT_EQ(q(cli_ws(), {"checkout", path}).status, 0);
    write_cli(path, std::string(path) + " 2\n");
  }
  for (const char* path : {"Old/Gone.txt", "GoneEdited/E.txt"}) {
    fs::permissions(cli_ws() / path, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(cli_ws() / path);
  }
  // The last two paths are no longer on disk, so naming them checks in their deletion.
  ASSERT_EQ(q(cli_ws(), {"checkin", "-m", "moved on", "Stale.txt", "Held.txt", "Edited.txt",
                         "Old/Gone.txt", "GoneEdited/E.txt"})
                .status,
            0);
  (void)q(cli_ws(), {"lock", "release", "Stale.txt", "Held.txt", "Edited.txt"});

  // And the desktop's user works.
  ASSERT_TRUE(desktop.call("checkout_files", {{"paths", {"Held.txt"}}}).ok);
  // Held.txt is edited the regular way, after a checkout that left a lock and a record.
  std::ofstream(desk_ws() / "Held.txt", std::ios::trunc) << "held, mine\n";
  // These two are made writable by hand with no checkout, so no checkout record tells the host of
  // the edits; it has to notice them from the files themselves.
  for (const char* path : {"Edited.txt", "GoneEdited/E.txt"}) {
    fs::permissions(desk_ws() / path, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(desk_ws() / path, std::ios::trunc) << path << ", mine\n";
  }
  fs::permissions(desk_ws() / "Missing.txt", fs::perms::owner_write, fs::perm_options::add);
  fs::remove(desk_ws() / "Missing.txt");

  DesktopReply synced = desktop.call("sync_files", {{"paths", nullptr}, {"force", false}});
  ASSERT_TRUE(synced.ok) << synced.result.dump();
  // Old/Gone.txt and GoneEdited/E.txt were both deleted on the server. The first was untouched
  // here and goes, the second holds local work and stays. The writable rows are exactly those with
  // a local edit.
  const HostSyncedFileCase after_sync[] = {
      {"Clean.txt", "clean 1\n", false},  {"Stale.txt", "Stale.txt 2\n", false},
      {"Held.txt", "held, mine\n", true}, {"Edited.txt", "Edited.txt, mine\n", true},
      {"Old/Gone.txt", nullptr, false},   {"GoneEdited/E.txt", "GoneEdited/E.txt, mine\n", true},
  };
  for (const HostSyncedFileCase& c : after_sync) {
    SCOPED_TRACE(c.path);
    if (c.content == nullptr) {
      EXPECT_FALSE(fs::exists(desk_ws() / c.path));
      continue;
    }
    EXPECT_EQ(slurp(desk_ws() / c.path), c.content);
    EXPECT_EQ(is_writable(desk_ws() / c.path), c.writable);
  }
  EXPECT_FALSE(fs::exists(desk_ws() / "Old")) << "the emptied folder stays";

  // A forced sync of a path list overwrites only what it names.
  DesktopReply forced =
      desktop.call("sync_files", {{"paths", {"Edited.txt", "Held.txt"}}, {"force", true}});
  ASSERT_TRUE(forced.ok) << forced.result.dump();
  EXPECT_EQ(slurp(desk_ws() / "Edited.txt"), "Edited.txt 2\n");
  EXPECT_FALSE(is_writable(desk_ws() / "Edited.txt"));
  EXPECT_EQ(slurp(desk_ws() / "Held.txt"), "Held.txt 2\n");
  EXPECT_EQ(slurp(desk_ws() / "GoneEdited/E.txt"), "GoneEdited/E.txt, mine\n");
  // Asked from the other workspace, so the answer comes from the server and not from the desktop's
  // own records.
  EXPECT_EQ(q(cli_ws(), {"lock", "list", "--json"}).out.find("Held.txt"), std::string::npos)
      << "the forced sync gives up the user's own lock";
}

// One call of the checkout family and what it leaves on disk.
struct CheckoutFamilyStep {
  const char* command;
  json args;
  bool ok;
  const char* readme;  // README.txt's content afterwards
  bool writable;       // README.txt writable afterwards
  bool recorded;       // README.txt in the checkout records afterwards
};

// The steps build on one another, all around README.txt, and its content, write bit and checkout
// record are checked after each of them.
TEST_F(DesktopCheckinE2eTest, CheckoutRevertLocksAndChangelistsThroughTheHost) {
  DesktopRunner desktop(config());
  sign_in_and_clone(desktop);
  const std::string id = desktop.call("get_repository").result["workspace_id"];
  const fs::path records = desk_ws() / (".quarvane/checkouts_" + id + ".json");
  // The checkout makes the file writable and records it, the two changelist steps leave that
  // alone, and the revert undoes both. The last step names a path outside the workspace: it must
  // fail and change nothing. Changelist 1 is the one the second step creates.
  const CheckoutFamilyStep steps[] = {
      {"checkout_files", {{"paths", {"README.txt"}}}, true, "one\n", true, true},
      {"create_changelist", {{"name", "art"}, {"description", ""}}, true, "one\n", true, true},
      {"move_files_to_changelist",
       {{"paths", {"README.txt"}}, {"changelistId", 1}},
       true,
       "one\n",
       true,
       true},
      {"revert_files", {{"paths", {"README.txt"}}}, true, "one\n", false, false},
      {"checkout_files", {{"paths", {"../outside"}}}, false, "one\n", false, false},
  };
  for (const CheckoutFamilyStep& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    // The edit is made just before the revert, so finding "one" afterwards shows that the content
    // was put back. The file can be written because the first step checked it out.
    if (std::string(step.command) == "revert_files")
      std::ofstream(desk_ws() / "README.txt", std::ios::trunc) << "an edit to throw away\n";
    DesktopReply reply = desktop.call(step.command, step.args);
    EXPECT_EQ(reply.ok, step.ok) << reply.result.dump();
    EXPECT_EQ(slurp(desk_ws() / "README.txt"), step.readme);
    EXPECT_EQ(is_writable(desk_ws() / "README.txt"), step.writable);
    // A records file that does not exist reads as empty and so counts as not recorded.
    EXPECT_EQ(slurp(records).find("README.txt") != std::string::npos, step.recorded);
  }
  DesktopReply locks = desktop.call("get_locks");
  ASSERT_TRUE(locks.ok) << locks.result.dump();
  // The checkout took a lock and no step released it by name, so the revert must have let it go.
  EXPECT_TRUE(locks.result.empty()) << locks.result.dump();
  DesktopReply lists = desktop.call("get_changelists");
  ASSERT_TRUE(lists.ok);
  // The list that was there from the start and "art", which comes second.
  ASSERT_EQ(lists.result.size(), 2u) << lists.result.dump();
  EXPECT_TRUE(lists.result[1]["files"].empty());  // the revert took it out
  EXPECT_TRUE(desktop.call("delete_changelist", {{"changelistId", 1}}).ok);
  EXPECT_EQ(desktop.call("get_changelists").result.size(), 1u);
  EXPECT_EQ(q(desk_ws(), {"status"}).out, "No changes\n");
}

}  // namespace
}  // namespace quarvane::e2e
