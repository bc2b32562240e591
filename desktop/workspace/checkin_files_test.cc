// checkin_files: the road of one check-in against the request log and the
// files it leaves, the check-in's failures, and what it must never do (lock
// on a bad path, keep locks it took for a check-in that stopped, commit a
// file twice, record a snapshot of content it did not send).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <future>

#include "desktop/transfer/changelist_store.h"
#include "desktop/transfer/upload_session.h"
#include "desktop/workspace/checkin_commands.h"
#include "desktop/workspace/checkout_commands_test_support.h"
#include "desktop/workspace/code_files.h"
#include "workspace/local_edits.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {
namespace {

using ::testing::HasSubstr;

// Fixture for driving whole check-ins against a test server and a real workspace folder. A test
// prepares files, drains the request log, calls the command, and then compares three places: the
// log, the server's state and what lies on disk. Timing tests pair hold, call_async, wait_held and
// release_holds, in that order, to stop a check-in at a known request while the test thread acts.
class CheckinFilesTest : public CheckoutCommandsTest {
 protected:
  void SetUp() override {
    CheckoutCommandsTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so without this
    // check the lines below would use a server or workspace that was never set up.
    if (HasFatalFailure())
      return;
    commit({{"Content/A.uasset", "a"}, {"Content/Old/B.uasset", "b"}});
    sign_in_ana();
    open_workspace("w", {});
    synced("Content/A.uasset", "a", revision_of("Content/A.uasset"));
    synced("Content/Old/B.uasset", "b", revision_of("Content/Old/B.uasset"));
    // Appending keeps the settings that opening the workspace wrote. The starting revision of 1
    // gives the road test a value that the check-in has to move forward.
    std::ofstream(root() / ".quarvane/config.toml", std::ios::app)
        << "[workspace]\nlast_synced_revision = 1\n";
    (void)requests();
  }
  std::filesystem::path root() { return open_->local_path; }
  void write_new(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories((root() / path).parent_path());
    std::ofstream(root() / path, std::ios::binary) << bytes;
  }
  // Starts a command without waiting for its answer, so the test can act while it runs. The reply
  // callback shares ownership of the promise because it may run after this function has returned.
  // The future comes from a promise and not from std::async, so destroying it does not wait for
  // the command.
  std::future<Answer> call_async(const std::string& command, IpcJson args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    dispatcher_->dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                    promise->set_value({r.ok, IpcJson::parse(r.body)});
                                  })});
    return future;
  }
  static IpcJson checkin_args(std::vector<std::string> paths, std::vector<std::string> deletes,
                              std::string message = "work") {
    // The keys are the command's argument names; paths are relative to the workspace root, and
    // deletions travel in a list of their own.
    return {{"paths", paths}, {"message", message}, {"deletePaths", deletes}};
  }
  // Holds the nth request of `route` on the server and waits until it is held.
  void hold(const std::string& route, const std::string& when, int nth = 1) {
    // Registers the hold point with the server. It has to be in place before the call under test
    // starts, or the request could pass before there is anything to stop it; wait_held then does
    // the waiting. With when "before" the request is stopped ahead of its effect, with "after"
    // once it has been handled.
    auto set = ana_->request<json::JsonValue>(
        "POST", "/__test/holds",
        *json::parse_json(R"({"points":[{"route":")" + route + R"(","nth":)" + std::to_string(nth) +
                          R"(,"when":")" + when + R"("}]})"));
    ASSERT_TRUE(set);
  }
  // Waits, however slow the machine, until the server holds a request of
  // `running`; fails at once if the call ends first (nothing will be held).
  void wait_held(std::future<Answer>& running) {
    for (;;) {
      // The server is asked for at most five seconds at a time, so the loop comes back regularly
      // to see whether the call has already ended.
      auto reply =
          ana_->request<json::JsonValue>("GET", "/__test/holds/wait?count=1&timeout_ms=5000");
      ASSERT_TRUE(reply);
      const json::JsonValue* held = reply->find("held");
      ASSERT_TRUE(held && held->as_array());
      if (!held->as_array()->empty())
        return;
      // A wait of zero seconds is a plain poll. The held list is read first, so a request that is
      // held counts even if the future is looked at a moment later.
      if (running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        // This get uses up the future. Callers wrap wait_held in ASSERT_NO_FATAL_FAILURE so that
        // they stop here and do not call get a second time, which would be an error.
        Answer early = running.get();
        FAIL() << "the call ended before its request was held: " << early.body.dump();
      }
    }
  }
  // Lets held requests go on. A test must call this before it blocks on the future of a held call,
  // or both sides wait for each other.
  void release_holds() {
    HttpRequest del{"DELETE", server_->url() + "/__test/holds", {}, std::nullopt, {}};
    ASSERT_TRUE(ana_->http().send(del));
  }
  // Loads the snapshots from disk at every call, so a test sees what the check-in wrote and not a
  // copy from before. A path without a snapshot is expected to give 0.
  std::int32_t snapshot_revision(const std::string& path) {
    return workspace::snapshot_revision(workspace::load_snapshots(root()), path);
  }
  // Counts history entries by message, which is why tests that look for a double commit give their
  // check-ins a message of their own.
  std::size_t commits_named(const std::string& message) {
    auto history = ana_->request_list<records::HistoryEntry>(
        "GET", "/api/files/" + repo_id_ + "/history?limit=1000");
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here,
    // and value_or below gives the loop an empty list to walk.
    EXPECT_TRUE(history);
    std::size_t n = 0;
    for (const records::HistoryEntry& h : history.value_or(std::vector<records::HistoryEntry>{}))
      n += h.message == message ? 1 : 0;
    return n;
  }
  // Picks requests by the end of their path, so callers need not know the repository id in the
  // middle. The order of the log is kept.
  static std::vector<nlohmann::json> of_route(const std::vector<nlohmann::json>& log,
                                              const std::string& suffix) {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& r : log) {
      if (r["path"].get<std::string>().ends_with(suffix))
        out.push_back(r);
    }
    return out;
  }
  static std::size_t first_index(const std::vector<nlohmann::json>& log,
                                 const std::string& suffix) {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i]["path"].get<std::string>().ends_with(suffix))
        return i;
    }
    // A missing route counts as coming after everything. In a check that one index is less than
    // another, a missing left side therefore fails, but a missing right side passes, so a test
    // must prove separately that the later request was sent.
    return log.size();
  }
};

// Covers a changed file, 60 new files and one deletion in a single check-in, enough to need more
// than one commit batch.
TEST_F(CheckinFilesTest, TheRoadOfOneCheckIn) {
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/A.uasset"}}}).ok);
  edit("Content/A.uasset", "a2");
  std::vector<std::string> added{"Content/A.uasset"};
  for (int i = 0; i < 60; ++i) {
    added.push_back("Content/New/" + std::to_string(i) + ".uasset");
    write_new(added.back(), "new " + std::to_string(i));
  }
  // Gives changelist 0 a file before the check-in, so that the empty list expected at the end
  // shows an entry being removed.
  ASSERT_TRUE(
      call("move_files_to_changelist", {{"paths", {"Content/New/3.uasset"}}, {"changelistId", 0}})
          .ok);
  (void)requests();

  Answer answer = call("checkin_files", checkin_args(added, {"Content/Old/B.uasset"}));
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, nullptr);

  const std::vector<nlohmann::json> log = requests();
  // Locks come first, then the question which chunks the server has, then the commit. The count of
  // commit requests below proves that the last of these was really sent.
  EXPECT_LT(first_index(log, "/checkout"), first_index(log, "/chunks/exists"));
  EXPECT_LT(first_index(log, "/chunks/exists"), first_index(log, "/commit"));
  const std::vector<nlohmann::json> commits = of_route(log, "/commit");
  ASSERT_EQ(commits.size(), 2u);  // 62 entries: 50 and 12
  // Both batches must carry the same commit hash, so the set ends with one member. That shared
  // hash makes them one commit, as the single history entry at the end confirms.
  std::set<std::string> hashes;
  std::size_t entries = 0;
  for (const nlohmann::json& c : commits) {
    const nlohmann::json body = nlohmann::json::parse(c["body"].get<std::string>());
    hashes.insert(body["commit_hash"].get<std::string>());
    EXPECT_LE(body["files"].size(), 50u);
    entries += body["files"].size();
  }
  EXPECT_EQ(hashes.size(), 1u);
  EXPECT_EQ(entries, 62u);

  const std::int32_t revision = revision_of("Content/A.uasset");
  EXPECT_GT(revision, 1);
  auto listed = ana_->list_files(repo_id_);
  ASSERT_TRUE(listed);
  // The server began with A and B, gained 60 files and lost B: 2 + 60 - 1 = 61, the same as A plus
  // the 60 new ones in the list.
  EXPECT_EQ(listed->size(), added.size());  // B deleted on the server
  for (const LocalFileEntry& f : *listed)
    EXPECT_NE(f.path, "Content/Old/B.uasset");
  auto config = workspace::load_workspace_config(root());
  ASSERT_TRUE(config);
  EXPECT_GE(config->last_synced_revision, revision);
  // A finished check-in leaves no session behind; the failure tests below expect the file to stay,
  // since a later run can resume from it.
  EXPECT_FALSE(std::filesystem::exists(upload_session_path(root())));
  for (const std::string& path : added) {
    // The snapshot must name the revision the server gave this path, and the file goes back to
    // read-only, the state of a file that is not checked out.
    EXPECT_EQ(snapshot_revision(path), revision_of(path)) << path;
    EXPECT_FALSE(writable(path)) << path;
  }
  EXPECT_TRUE(records().empty());
  ChangelistStore store = load_changelist_store(root(), open_->workspace_id);
  EXPECT_TRUE(store.changelists[0].files.empty());
  // B was the one file in its folder, so the deletion takes the empty folder with it, while the
  // parent, which still holds files, stays.
  EXPECT_FALSE(std::filesystem::exists(root() / "Content/Old"));
  EXPECT_TRUE(std::filesystem::exists(root() / "Content"));
  EXPECT_EQ(commits_named("work"), 1u);
}

TEST_F(CheckinFilesTest, TheLockACheckInKeepsIsToldFromOneTakenInAnotherWorkspace) {
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/A.uasset"}}}).ok);
  edit("Content/A.uasset", "a2");
  Answer answer = call("checkin_files", checkin_args({"Content/A.uasset"}, {}));
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  // The same user locks B from another workspace (the server knows no more).
  auto taken = ana_->checkout(repo_id_, {"Content/Old/B.uasset"});
  ASSERT_TRUE(taken) << taken.error().display_text();

  // Runs a fresh listing for every call and returns one row of it. The listing has an effect of
  // its own: it brings the record of kept locks up to date with the server.
  auto row = [this](const std::string& path) {
    Answer listed = call("list_files");
    EXPECT_TRUE(listed.ok) << listed.body.dump();
    for (const IpcJson& r : listed.body) {
      if (r["path"] == path)
        return r;
    }
    ADD_FAILURE() << path << " not listed";
    return IpcJson();
  };
  // Both are the user's locks on read-only files this workspace has not
  // checked out; only A's was kept by this workspace's check-in.
  for (const char* path : {"Content/A.uasset", "Content/Old/B.uasset"}) {
    SCOPED_TRACE(path);
    const IpcJson r = row(path);
    EXPECT_EQ(r["is_locked"], true);
    // The user's own lock shows no holder's name and does not give the status "locked"; the
    // lock_kept value is what separates the two rows.
    EXPECT_EQ(r["locked_by"], nullptr);
    EXPECT_NE(r["status"], "locked");
    // Without the std::string this would compare two pointers and not the text.
    EXPECT_EQ(r["lock_kept"], std::string(path) == "Content/A.uasset");
  }

  // A's lock let go elsewhere: the record forgets it at the next listing, so
  // a lock taken later in another workspace is not read as this one's.
  ASSERT_TRUE(ana_->release_locks(repo_id_, {"Content/A.uasset"}));
  // This listing must come before the next check, because it is what drops A from the kept locks.
  // If the entry survived, the lock taken again below would be read as kept by this workspace.
  EXPECT_EQ(row("Content/A.uasset")["is_locked"], false);
  EXPECT_TRUE(workspace::load_kept_locks(root(), open_->workspace_id).empty());
  ASSERT_TRUE(ana_->checkout(repo_id_, {"Content/A.uasset"}));
  EXPECT_EQ(row("Content/A.uasset")["lock_kept"], false);
}

// What the server does to the commit, and how the check-in ends.
struct CommitFaultCase {
  const char* name;
  // A fragment of JSON that the loop places behind the route, inside the same rule object. Where
  // it has "times", the fault ends after that many requests.
  const char* rule;  // one fault rule on the commit route
  bool ok;
  // Counts the first attempt too: two replies of 500 and then a success make 3.
  std::size_t commit_requests;
  // Read for failing rows alone; the rows that succeed leave it empty.
  const char* error;  // part of the error text when it fails
};

// Server errors, rate limits and cut-off replies are worth repeating, while a refusal would come
// back the same. The last row has status 200 but a body that denies success, so the status alone
// must not be taken as a commit.
TEST_F(CheckinFilesTest, CommitFailuresAreRetriedOnlyWhenARepeatCanMendThem) {
  const CommitFaultCase cases[] = {
      {"500 twice, then success", R"("fault":"status","status":500,"times":2)", true, 3, ""},
      {"403 is not repeated", R"("fault":"status","status":403,"message":"no")", false, 1,
       "Permission denied"},
      {"400 is not repeated", R"("fault":"status","status":400,"message":"bad")", false, 1, "bad"},
      {"429 is repeated", R"("fault":"status","status":429,"times":1)", true, 2, ""},
      {"a cut-off reply is repeated", R"("fault":"truncate","times":1)", true, 2, ""},
      {"a success reply saying otherwise",
       R"("fault":"reply","status":200,"reply":"{\"success\":false,\"data\":null}")", false, 1,
       "did not accept"},
  };
  int row = 0;
  for (const CommitFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh path for every row, used as the message as well, keeps the rows apart: a failed row
    // leaves its file and its session in the workspace when the next one starts.
    const std::string path = "Content/Row" + std::to_string(row++) + ".uasset";
    write_new(path, "row " + path);
    faults(std::string(R"({"rules":[{"route":"POST /api/files/*/commit",)") + c.rule + "}]}");
    (void)requests();
    Answer answer = call("checkin_files", checkin_args({path}, {}, path));
    faults(R"({"rules":[]})");
    EXPECT_EQ(answer.ok, c.ok) << answer.body.dump();
    EXPECT_EQ(of_route(requests(), "/commit").size(), c.commit_requests);
    if (c.ok) {
      // Matters most for the cut-off reply, where the server may have applied the first request:
      // the repeat must not add a second history entry.
      EXPECT_EQ(commits_named(path), 1u);
      EXPECT_EQ(snapshot_revision(path), revision_of(path));
      EXPECT_FALSE(writable(path));
      // The 429 row starts with the session of the failed 400 row still on disk, so this also
      // shows that a success clears a session left by an earlier check-in of another file.
      EXPECT_FALSE(std::filesystem::exists(upload_session_path(root())));
    } else {
      EXPECT_THAT(answer.body["error"].get<std::string>(), HasSubstr(c.error));
      // After a failure the file stays writable and has no snapshot, so it still counts as not
      // checked in, and the session is kept for another try.
      EXPECT_TRUE(writable(path));
      EXPECT_EQ(snapshot_revision(path), 0);
      EXPECT_TRUE(std::filesystem::exists(upload_session_path(root())));
    }
  }
}

// Sets up three kinds of file in one request: A is not locked yet, B was checked out earlier, and
// C is held by another user. One refusal stops the whole check-in, and undoing it must tell A's
// new lock from B's old one.
TEST_F(CheckinFilesTest, ALockRefusalLetsGoOnlyOfTheLocksItTook) {
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/Old/B.uasset"}}}).ok);
  edit("Content/A.uasset", "a2");
  write_new("Content/C.uasset", "c");
  ASSERT_TRUE(bob_->checkout(repo_id_, {"Content/C.uasset"}));
  (void)requests();
  Answer answer =
      call("checkin_files",
           checkin_args({"Content/A.uasset", "Content/Old/B.uasset", "Content/C.uasset"}, {}));
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["error"],
            "Server error: Failed to acquire locks for 1 file(s). Another user may have them "
            "checked out.");
  EXPECT_EQ(lock_holder("Content/A.uasset"), "");         // taken by this check-in, let go
  EXPECT_EQ(lock_holder("Content/Old/B.uasset"), "ana");  // checked out before: kept
  EXPECT_EQ(lock_holder("Content/C.uasset"), "bob");
  // The local record has to agree with the server: B remains checked out and A leaves no trace.
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/Old/B.uasset"}));
  const std::vector<nlohmann::json> log = requests();
  // The refusal comes before any content is offered, so not even the chunk query is sent.
  EXPECT_TRUE(of_route(log, "/chunks/exists").empty());
  EXPECT_TRUE(of_route(log, "/commit").empty());
}

TEST_F(CheckinFilesTest, UnsafePathsAreRefusedBeforeAnythingIsLockedOrSent) {
  edit("Content/A.uasset", "a2");
  // Three of the cases put a good path beside the bad one. If paths were checked and locked one at
  // a time, A would be locked before the bad path was reached, and the request log would show it.
  // The third case climbs out of the root from inside a path that starts normally.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Content/A.uasset", "../outside"}, {}},
      {{"Content/A.uasset"}, {"/etc/passwd"}},
      {{"Content/A.uasset"}, {"Content/../../x"}},
      {{""}, {}},
  };
  for (const auto& [paths, deletes] : cases) {
    (void)requests();
    Answer answer = call("checkin_files", checkin_args(paths, deletes));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body["code"], "INVALID_PATH") << answer.body.dump();
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(records().empty());
  }
}

// What is no regular file (a pipe, whose reading would wait for a writer for
// ever, or a folder) is refused before anything is locked, and the next
// check-in runs.
TEST_F(CheckinFilesTest, APipeOrAFolderIsRefusedBeforeAnythingIsLocked) {
  edit("Content/A.uasset", "a2");
  const std::filesystem::path pipe = root() / "Content/pipe";
  // Opening a pipe for reading blocks until somebody opens it for writing, so a check-in that
  // tried to read this one would hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directories(root() / "Content/Folder");
  for (const std::string path : {"Content/pipe", "Content/Folder"}) {
    (void)requests();
    // Run asynchronously so that a hang becomes a test failure after two minutes and does not stop
    // the whole test program.
    std::future<Answer> running =
        call_async("checkin_files", checkin_args({"Content/A.uasset", path}, {}));
    if (running.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      // A reader waiting on the pipe gets its end of file, so the test ends.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open fails when nobody is reading the pipe, so there may be no
      // descriptor to close. If there is a reader, opening and closing gives it the end of file.
      if (writer >= 0)
        ::close(writer);
      // The command must have ended before the fixture is torn down, because it still uses the
      // workspace and the server.
      running.wait();
      FAIL() << "the check-in of " << path << " did not end";
    }
    Answer answer = running.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body["code"], "FILE_ERROR") << answer.body.dump();
    EXPECT_THAT(answer.body["error"].get<std::string>(),
                HasSubstr("Cannot check in " + path + ": not a regular file"));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(records().empty());
  }
  // A refused check-in must also free the slot that allows one check-in at a time, or this one
  // would be turned away as already running.
  Answer next = call("checkin_files", checkin_args({"Content/A.uasset"}, {}));
  EXPECT_TRUE(next.ok) << next.body.dump();
}

TEST_F(CheckinFilesTest, AFileChangedDuringTheCommitKeepsItsEditVisible) {
  ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/A.uasset"}}}).ok);
  edit("Content/A.uasset", "a2");
  const std::int32_t before = snapshot_revision("Content/A.uasset");
  // Held after the server has handled the commit and before the client hears of it, which is the
  // gap in which a user's save can be lost.
  hold("POST /api/files/*/commit", "after");
  std::future<Answer> running = call_async("checkin_files", checkin_args({"Content/A.uasset"}, {}));
  ASSERT_NO_FATAL_FAILURE(wait_held(running));
  // The new text is longer than "a2", so the change shows in the file's size even where two writes
  // share a timestamp.
  edit("Content/A.uasset", "a3, written while the commit was on its way");
  release_holds();
  Answer answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  // The commit succeeded, but the bytes on disk are not the ones sent. Making the file read-only
  // or moving its snapshot on would present the new edit as checked in, so the file stays checked
  // out at its old revision.
  EXPECT_TRUE(writable("Content/A.uasset"));
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/A.uasset"}));
  EXPECT_EQ(snapshot_revision("Content/A.uasset"), before);
  EXPECT_TRUE(workspace::is_local_edit(root(), open_->workspace_id, "Content/A.uasset"));
}

TEST_F(CheckinFilesTest, AResumedCommitIsSentUnderItsFirstHashAndCommitsOnce) {
  write_new("Content/R.uasset", "resume me");
  // Every reply of the first run is lost after the server applied it.
  faults(R"({"rules":[{"route":"POST /api/files/*/commit","fault":"truncate","times":3}]})");
  Answer first = call("checkin_files", checkin_args({"Content/R.uasset"}, {}, "resume"));
  // Three cut-off replies are enough to end the run, so a commit is tried at most three times: a
  // fourth request would have met no fault and succeeded.
  ASSERT_FALSE(first.ok);
  auto session = load_upload_session(root());
  // Two questions in one: whether the session could be loaded, and whether there is one.
  ASSERT_TRUE(session && *session);
  const std::string hash = (*session)->commit_hash;
  EXPECT_EQ(hash.size(), 64u);
  (void)requests();
  Answer second = call("checkin_files", checkin_args({"Content/R.uasset"}, {}, "resume"));
  ASSERT_TRUE(second.ok) << second.body.dump();
  const std::vector<nlohmann::json> log = requests();
  const std::vector<nlohmann::json> commits = of_route(log, "/commit");
  ASSERT_EQ(commits.size(), 1u);
  // The server already knows this commit by its hash. A new hash on the second run would make it a
  // second commit with the same content.
  EXPECT_EQ(nlohmann::json::parse(commits[0]["body"].get<std::string>())["commit_hash"], hash);
  for (const nlohmann::json& r : log)
    EXPECT_NE(r["method"], "PUT") << r["path"];  // every chunk went up in the first run
  EXPECT_EQ(commits_named("resume"), 1u);
  EXPECT_EQ(snapshot_revision("Content/R.uasset"), revision_of("Content/R.uasset"));
}

TEST_F(CheckinFilesTest, TheCommittingCountRisesOnlyAsBatchesAreCommitted) {
  // One batch, and two (50 entries and 1).
  for (const std::size_t files : {std::size_t{1}, std::size_t{51}}) {
    SCOPED_TRACE(files);
    const std::string message = "count " + std::to_string(files);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files; ++i) {
      paths.push_back("Content/Count" + std::to_string(files) + "/" + std::to_string(i) +
                      ".uasset");
      write_new(paths.back(), "count " + std::to_string(i));
    }
    // The sink keeps the events of both rounds, so each round remembers how many there were before
    // it and looks only at those that follow.
    auto committing = [this] {
      std::vector<nlohmann::json> out;
      for (const RecordedEvent& e : sink_->events()) {
        if (e.name == "upload-progress" && e.payload["phase"] == "committing")
          out.push_back(e.payload);
      }
      return out;
    };
    const std::size_t before = committing().size();
    // One commit request is held before it takes effect. With 51 files the other batch may finish
    // meanwhile and report 1 or 50, which is why the checks below ask for less than the total and
    // not for zero.
    hold("POST /api/files/*/commit", "before");
    std::future<Answer> answer = call_async("checkin_files", checkin_args(paths, {}, message));
    ASSERT_NO_FATAL_FAILURE(wait_held(answer));
    // The first batch has reached the server and is not committed: whatever
    // the dialog was told so far counts only batches the server answered.
    std::vector<nlohmann::json> seen = committing();
    ASSERT_GT(seen.size(), before);
    EXPECT_EQ(seen[before]["current_file"], "Committing...");
    EXPECT_EQ(seen[before]["current_file_index"], 0);
    EXPECT_EQ(seen[before]["total_files"], files);
    for (std::size_t i = before; i < seen.size(); ++i)
      EXPECT_LT(seen[i]["current_file_index"].get<std::size_t>(), files) << seen[i].dump();
    release_holds();
    Answer done = answer.get();
    ASSERT_TRUE(done.ok) << done.body.dump();

    seen = committing();
    // Rounds up to full batches of 50: 1 file gives 50 / 50 = 1, and 51 files give 100 / 50 = 2.
    const std::size_t batches = (files + 49) / 50;
    // One opening report with a count of 0, then one for every finished batch.
    ASSERT_EQ(seen.size(), before + 1 + batches);
    std::set<std::string> names;
    std::set<std::size_t> counts;  // batches finish, and report, in any order
    for (std::size_t i = before + 1; i < seen.size(); ++i) {
      names.insert(seen[i]["current_file"].get<std::string>());
      counts.insert(seen[i]["current_file_index"].get<std::size_t>());
      EXPECT_EQ(seen[i]["total_files"], files);
    }
    // Each report counts the entries committed by then: all different, the
    // last of them everything.
    EXPECT_EQ(counts.size(), batches);
    EXPECT_EQ(*counts.rbegin(), files);
    std::set<std::string> expected;
    for (std::size_t b = 1; b <= batches; ++b)
      expected.insert("Batch " + std::to_string(b) + "/" + std::to_string(batches));
    EXPECT_EQ(names, expected);
  }
}

TEST_F(CheckinFilesTest, ACancelStopsTheUploadButNotACommitUnderWay) {
  write_new("Content/U.uasset", "upload " + std::string(1000, 'u'));
  // During the upload: the chunk query is answered, then the flag is set.
  hold("POST /api/files/*/chunks/exists", "after");
  std::future<Answer> cancelled =
      call_async("checkin_files", checkin_args({"Content/U.uasset"}, {}, "cancel"));
  ASSERT_NO_FATAL_FAILURE(wait_held(cancelled));
  // The flag is set while the reply is held back, so the check-in is sure to find it when it goes
  // on.
  state_->unlocked().upload_cancel->store(true);
  release_holds();
  Answer answer = cancelled.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["error"], "Server error: Upload cancelled by user");
  EXPECT_EQ(commits_named("cancel"), 0u);
  EXPECT_TRUE(std::filesystem::exists(upload_session_path(root())));

  // During the commit: it runs to its end.
  hold("POST /api/files/*/commit", "after");
  // The flag was left true by the first part, yet this run must reach its commit: a cancel belongs
  // to the check-in it was meant for and does not carry over.
  std::future<Answer> committed =
      call_async("checkin_files", checkin_args({"Content/U.uasset"}, {}, "cancel"));
  ASSERT_NO_FATAL_FAILURE(wait_held(committed));
  state_->unlocked().upload_cancel->store(true);
  // A second check-in meanwhile is refused, not run alongside.
  Answer second = call("checkin_files", checkin_args({"Content/A.uasset"}, {}, "other"));
  EXPECT_FALSE(second.ok);
  EXPECT_THAT(second.body["error"].get<std::string>(), HasSubstr("already running"));
  release_holds();
  answer = committed.get();
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  // A cancel that arrives once the commit has been sent cannot take it back, so the check-in
  // reports the success that the server recorded.
  EXPECT_EQ(commits_named("cancel"), 1u);
}

TEST_F(CheckinFilesTest, AFailedEditorBinariesPublishIsReportedAfterTheAnswer) {
  CheckinOptions options;
  std::promise<std::string> published;
  // Replaces the publishing step with one that notes the commit hash and fails, so no build agent
  // is needed.
  options.publish = [&published](
                        CommandContext,
                        EditorBinariesPublishRequest r) -> asio::awaitable<CommandResult<void>> {
    published.set_value(r.commit_hash);
    co_return std::unexpected(CommandError::server_error("no build agent"));
  };
  // The options are fixed when the commands are registered, so the test builds its own table and
  // dispatcher, while sharing the fixture's state, event sink and runtime. The table must be
  // filled before it is moved away.
  CommandTable table;
  register_checkin_commands(table, options);
  Dispatcher dispatcher(std::move(table), CommandContext{state_, sink_, &runtime_, services_});
  std::promise<nlohmann::json> event;
  sink_->on_event([&event](const RecordedEvent& e) {
    if (e.name == "binaries-upload-failed")
      event.set_value(e.payload);
  });
  write_new("Source/Game.cpp", "int main() {}");
  auto done = std::make_shared<std::promise<IpcReply>>();
  IpcJson args = checkin_args({"Source/Game.cpp"}, {}, "code");
  // Goes with a source file in the list: the test needs a check-in that leads to a publish.
  args["compiledOk"] = true;
  dispatcher.dispatch(IpcCall{"checkin_files", args.dump(),
                              ReplyHandle([done](IpcReply r) { done->set_value(std::move(r)); })});
  IpcReply reply = done->get_future().get();
  // The commit stands whatever becomes of the binaries. The failure reaches the user through the
  // event alone, with the same error text a failed command would show.
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(published.get_future().get().size(), 64u);
  EXPECT_EQ(event.get_future().get(),
            (nlohmann::json{{"message", "Server error: no build agent"}}));
  // The handler refers to a promise on this function's stack, so it must be removed before the
  // function returns.
  sink_->on_event({});
}

TEST_F(CheckinFilesTest, ALongUploadRenewsTheLocksOfItsFilesBeforeTheCommit) {
  const std::pair<std::chrono::seconds, std::size_t> cases[] = {
      {std::chrono::seconds(3000), 1},  // a quick upload: the locks of the start hold
      {std::chrono::seconds(0), 2},     // as if it took longer than the threshold
  };
  int row = 0;
  // The number of expected lock requests also tells the cases apart: 2 means the locks are
  // renewed, and that case adds a deletion to show which paths the renewal covers.
  for (const auto& [threshold, checkouts] : cases) {
    CheckinOptions options;
    options.lock_refresh_after = threshold;
    CommandTable table;
    register_checkin_commands(table, options);
    Dispatcher dispatcher(std::move(table), CommandContext{state_, sink_, &runtime_, services_});
    const std::string path = "Content/Long" + std::to_string(row++) + ".uasset";
    write_new(path, "long " + path);
    const std::vector<std::string> deletes = checkouts == 2
                                                 ? std::vector<std::string>{"Content/Old/B.uasset"}
                                                 : std::vector<std::string>{};
    (void)requests();
    auto done = std::make_shared<std::promise<IpcReply>>();
    dispatcher.dispatch(
        IpcCall{"checkin_files", checkin_args({path}, deletes, path).dump(),
                ReplyHandle([done](IpcReply r) { done->set_value(std::move(r)); })});
    IpcReply reply = done->get_future().get();
    ASSERT_TRUE(reply.ok) << reply.body;
    const std::vector<nlohmann::json> log = requests();
    const std::vector<nlohmann::json> locks = of_route(log, "/checkout");
    ASSERT_EQ(locks.size(), checkouts) << threshold.count();
    // Only the added file is locked again, after its upload.
    EXPECT_EQ(nlohmann::json::parse(locks.back()["body"].get<std::string>())["paths"],
              (nlohmann::json{path}));
    EXPECT_LT(first_index(log, "/chunks/exists"), first_index(log, "/commit"));
  }
}

TEST(CheckinCodeFileTest, TheSuffixesThatNeedNewEditorBinaries) {
  // The ending is compared without regard to case, as "A.H" shows, and it must be the last one:
  // "notes.cpp.txt" does not count. A file simply named "cpp" has no dot and does not count
  // either.
  const std::pair<const char*, bool> cases[] = {
      {"Source/A.cpp", true},
      {"Source/A.H", true},
      {"A.hpp", true},
      {"x.c", true},
      {"Game.Build.cs", true},
      {"Game.uproject", true},
      {"Plugins/P/P.uplugin", true},
      {"Content/A.uasset", false},
      {"notes.cpp.txt", false},
      {"Source/cpp", false},
  };
  for (const auto& [path, code] : cases)
    EXPECT_EQ(is_code_file(path), code) << path;
}

}  // namespace
}  // namespace quarvane::desktop
