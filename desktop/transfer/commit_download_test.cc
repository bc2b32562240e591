// download_commit_files through the program's command table, against the
// in-process test server: the file list in both element forms, the server's
// snapshot of a commit, files the user is working on kept, and cancellation.
#include "desktop/transfer/commit_download.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "common/sha256.h"
#include "desktop/app/startup.h"
#include "desktop/transfer/transfer_test_support.h"

namespace quarvane::desktop {
namespace {

// Arguments and replies through a second JSON implementation.
using IpcJson = nlohmann::ordered_json;

// Signs in ana, opens a repository on the test workspace and sends calls through the command table
// the program itself builds. The server, client, event sink and workspace are inherited from
// TransferServerTest.
class CommitDownloadTest : public TransferServerTest {
 protected:
  void SetUp() override {
    TransferServerTest::SetUp();
    AppState state;
    std::string key = state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, "user", false}, *client_->token());
    state.activate_session(key);
    state.client = client_->http();
    // The account key is the one the session was stored under, which is how the command finds
    // ana's token. The token test below breaks exactly this link.
    state.current_repo = Repository{.workspace_id = "ws-1",
                                    .account_key = key,
                                    .id = repo_id_,
                                    .name = "game",
                                    .server_url = server_->url(),
                                    .local_path = workspace_.path().string()};
    state_ = make_shared_state(std::move(state));
    dispatcher_ = std::make_unique<Dispatcher>(build_command_table(),
                                               CommandContext{state_, sink_, &runtime_});
  }

  struct Answer {
    bool ok = false;
    IpcJson body;
  };
  // Sends one command and blocks until its reply arrives, so a test can check files and events
  // right afterwards. The shared pointer keeps the promise alive as long as the callback holds it
  // and lets the lambda be copied, which a promise itself cannot be.
  Answer call(IpcJson args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> future = promise->get_future();
    dispatcher_->dispatch(
        IpcCall{"download_commit_files", args.dump(),
                ReplyHandle([promise](IpcReply r) { promise->set_value(std::move(r)); })});
    IpcReply reply = future.get();  // the answer itself; a hang is the test runner's to stop
    return {reply.ok, IpcJson::parse(reply.body)};
  }
  // Picks out the final events and leaves out the per-file "download-progress" ones. Events of
  // earlier calls in the same test stay in the sink, so tests with several calls look at the last
  // element.
  std::vector<nlohmann::json> completions() {
    std::vector<nlohmann::json> out;
    for (const auto& e : sink_->events()) {
      if (e.name == "commit-download-progress")
        out.push_back(e.payload);
    }
    return out;
  }
  // The file must exist, because the result is dereferenced without a check.
  std::string read(const std::string& rel) { return *common::read_file(workspace_.path() / rel); }
  // The snapshot entry of a file as it is on disk now.
  nlohmann::json snapshot_of(const std::string& rel) {
    struct stat st {};
    ::stat((workspace_.path() / rel).c_str(), &st);
    // The time is whole milliseconds, with the rest cut off: 5 s and 250,900,000 ns give 5250.
    return {{"size", st.st_size},
            {"mtime_ms",
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000},
            {"revision", 1}};
  }

  SharedAppState state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Each file stands for one case: a.txt is absent, b.txt is checked out, c.txt is writable with no
// snapshot, d.txt differs from its snapshot but is read-only, and e.txt is writable and matches
// its snapshot. Only b.txt and c.txt may survive.
TEST_F(CommitDownloadTest, DownloadsTheListButKeepsFilesTheUserIsWorkingOn) {
  commit({{"a.txt", "A1"}, {"b.txt", "B1"}, {"c.txt", "C1"}, {"d.txt", "D1"}, {"e.txt", "E1"}});
  std::filesystem::create_directories(workspace_.path() / ".quarvane");
  write_file("b.txt", "checked out, unchanged since its snapshot");
  write_file("c.txt", "edited, never snapshotted");
  write_file("d.txt", "stale but read-only");
  write_file("e.txt", "writable, unchanged since its snapshot");
  // The entry for b.txt matches the file on disk, so only the checkout can be what protects it.
  nlohmann::json snapshots = {
      {"files", {{"b.txt", snapshot_of("b.txt")}, {"e.txt", snapshot_of("e.txt")}}}};
  // Neither size nor time matches the file, so d.txt may be replaced only because it is read-only.
  snapshots["files"]["d.txt"] = {{"size", 1}, {"mtime_ms", 1}, {"revision", 1}};
  ASSERT_TRUE(common::replace_file_atomic(workspace_.path() / ".quarvane/snapshots.json",
                                          snapshots.dump(), "s.tmp"));
  // The ws-1 in the name has to be the workspace_id given to the repository in SetUp.
  ASSERT_TRUE(common::replace_file_atomic(workspace_.path() / ".quarvane/checkouts_ws-1.json",
                                          R"(["b.txt"])", "c.tmp"));
  ASSERT_TRUE(common::set_readonly(workspace_.path() / "d.txt", true));
  state_->unlocked().download_cancel->store(true);  // an earlier download's cancel is forgotten

  // Mixes both element forms, with an extra key in one object and the keys swapped in the other.
  IpcJson files = IpcJson::array({IpcJson::array({"a.txt", 1}),
                                  {{"path", "b.txt"}, {"revision", 1}, {"x", 0}},
                                  {{"revision", 1}, {"path", "c.txt"}},
                                  IpcJson::array({"d.txt", 1}),
                                  IpcJson::array({"e.txt", 1})});
  Answer answer = call({{"commitHash", "whatever"}, {"files", files}, {"mode", "list"}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, 3);
  EXPECT_EQ(read("a.txt"), "A1");
  EXPECT_EQ(read("b.txt"), "checked out, unchanged since its snapshot");
  EXPECT_EQ(read("c.txt"), "edited, never snapshotted");
  EXPECT_EQ(read("d.txt"), "D1");
  EXPECT_EQ(read("e.txt"), "E1");
  // The download leaves its files read-only, the state in which d.txt counted as not being worked
  // on.
  EXPECT_TRUE(*common::is_readonly(workspace_.path() / "a.txt"));
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0],
            nlohmann::json::parse(R"({"current":3,"total":5,"path":"","done":true})"));
  // In list mode the snapshot route must not be called, so content requests are the only ones
  // expected.
  for (const auto& r : requests())
    EXPECT_EQ(r["path"], "/api/files/" + repo_id_ + "/content");
}

TEST_F(CommitDownloadTest, SnapshotModeAsksTheServerAndOnlyExactlyThatMode) {
  commit({{"Content/A.uasset", "A"}, {"b.txt", "B"}}, "c/1&x");
  Answer answer =
      call({{"commitHash", "c/1&x"}, {"files", IpcJson::array()}, {"mode", "snapshot"}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, 2);
  EXPECT_EQ(read("Content/A.uasset"), "A");
  auto log = requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["target"], "/api/files/" + repo_id_ + "/snapshot?commit_hash=c%2F1%26x");

  // A reply without `data` is a commit of no files, not a failure.
  faults(R"({"rules":[{"route":"GET /api/files/*/snapshot","fault":"no_data"}]})");
  Answer empty = call({{"commitHash", "c/1&x"}, {"files", IpcJson::array()}, {"mode", "snapshot"}});
  ASSERT_TRUE(empty.ok) << empty.body.dump();
  EXPECT_EQ(empty.body, 0);
  (void)requests();

  // Any other spelling takes the passed list; an empty one sends nothing.
  Answer other = call({{"commitHash", "c/1&x"}, {"files", IpcJson::array()}, {"mode", "Snapshot"}});
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.body, 0);
  // The log was emptied after the previous call, so this covers the "Snapshot" call alone.
  EXPECT_TRUE(requests().empty());
  // A download of no files still announces its end, with done true and a total of 0.
  EXPECT_EQ(completions().back(),
            nlohmann::json::parse(R"({"current":0,"total":0,"path":"","done":true})"));

  // Revisions outside 32 bits or with a fraction are refused before anything runs.
  for (IpcJson revision : {IpcJson(2147483648LL), IpcJson(1.5)}) {
    // 2147483648 is one above the largest 32-bit signed value, and 1.5 has a fraction; each is
    // tried in an otherwise valid call.
    Answer refused = call({{"commitHash", "h"},
                           {"files", IpcJson::array({IpcJson::array({"b.txt", revision})})},
                           {"mode", "list"}});
    EXPECT_FALSE(refused.ok) << revision.dump();
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(CommitDownloadTest, TheTokenGoesOnlyToTheServerItWasIssuedBy) {
  commit({{"a.txt", "A"}}, "c1");
  // The same server reached by another name, trusted too, or over plain
  // http: neither is where the session signed in, so nothing is sent there.
  pins_->insert("localhost", server_->fingerprint());
  const std::string port = std::to_string(server_->port());
  for (std::string elsewhere : {"https://localhost:" + port, "http://127.0.0.1:" + port}) {
    SCOPED_TRACE(elsewhere);
    {
      // No call is pending at this point, so the state is changed without taking its lock.
      AppState& state = state_->unlocked();
      state.current_repo->server_url = elsewhere;
      // No session was stored under this key, while ana's stays active. Falling back to the active
      // session would show up as a request or as ana's name in the answer.
      state.current_repo->account_key = account_key(elsewhere, "bob");
    }
    // Both modes are tried because their first request differs: snapshot mode asks for the file
    // set before the download, list mode goes straight to the content.
    for (IpcJson args :
         {IpcJson{{"commitHash", "c1"}, {"files", IpcJson::array()}, {"mode", "snapshot"}},
          IpcJson{{"commitHash", "c1"},
                  {"files", IpcJson::array({IpcJson::array({"a.txt", 1})})},
                  {"mode", "list"}}}) {
      Answer answer = call(args);
      ASSERT_FALSE(answer.ok) << answer.body.dump();
      EXPECT_EQ(answer.body["code"], "ACCOUNT_REAUTH_REQUIRED");
      EXPECT_EQ(answer.body["server_url"], elsewhere);
      EXPECT_EQ(answer.body["username"], "bob");  // the repository's account, not the active one
    }
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / "a.txt"));
}

TEST_F(CommitDownloadTest, AServerCannotWriteIntoTheMetadataFolder) {
  const std::string planted = R"({"files":{}})";
  commit({{"carrier.txt", planted}});
  // A commit whose paths reach into .quarvane, made of a chunk the server holds.
  json::JsonValue chunk =
      json::JsonValue::object({{"hash", common::sha256_hex(planted)},
                               {"offset", 0},
                               {"size", static_cast<std::int64_t>(planted.size())}});
  json::JsonValue::Array entries;
  // The second spelling names the same folder on a file system that ignores case. kept.txt shows
  // that the rest of the commit still arrives.
  for (std::string path : {".quarvane/snapshots.json", ".Quarvane/config.toml", "kept.txt"}) {
    entries.push_back(json::JsonValue::object(
        {{"path", path}, {"action", "upload"}, {"chunks", json::JsonValue::array({chunk})}}));
  }
  ASSERT_TRUE(client_->request<json::JsonValue>(
      "POST", "/api/files/" + repo_id_ + "/commit",
      json::JsonValue::object({{"message", "plant"},
                               {"commit_hash", "plant"},
                               {"files", json::JsonValue(std::move(entries))}})));
  // With the folder in place, a missing parent cannot be the reason why nothing was written there.
  std::filesystem::create_directories(workspace_.path() / ".quarvane");
  (void)requests();

  Answer answer =
      call({{"commitHash", "plant"}, {"files", IpcJson::array()}, {"mode", "snapshot"}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, 2);  // carrier.txt and kept.txt
  EXPECT_EQ(read("kept.txt"), planted);
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / ".quarvane/snapshots.json"));
  // This check relies on a file system that respects case, where .Quarvane would be a separate
  // entry beside the folder created above.
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / ".Quarvane"));
  // The total of 4 is carrier.txt from the first commit plus the three planted entries. The two
  // metadata paths are counted there but do not make the command fail.
  EXPECT_EQ(completions().back(),
            nlohmann::json::parse(R"({"current":2,"total":4,"path":"","done":true})"));
}

TEST_F(CommitDownloadTest, CancelledDownloadFailsWithoutCompletion) {
  commit({{"a.txt", "A"}, {"b.txt", "B"}});
  CancelFlag cancel = state_->unlocked().download_cancel;
  // The cancel has to come from inside the running download, since the command clears the flag
  // when it starts. The first progress event is the trigger.
  sink_->on_event([cancel](const RecordedEvent& e) {
    if (e.name == "download-progress")
      cancel->store(true);
  });
  Answer answer =
      call({{"commitHash", "h"},
            {"files", IpcJson::array({IpcJson::array({"a.txt", 1}), IpcJson::array({"b.txt", 1})})},
            {"mode", "list"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "CANCELLED");
  EXPECT_EQ(answer.body["error"], "Operation cancelled: Download cancelled");
  // The completion event is sent only after parallel_download succeeds, so a cancelled run must
  // not produce one.
  EXPECT_TRUE(completions().empty());
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / "a.txt"));
}

}  // namespace
}  // namespace quarvane::desktop
