// sync_files: what a sync brings, what it leaves alone (a file checked out or
// edited is neither overwritten nor deleted unless forced), and that only
// the files it wrote get new snapshots.
#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands_test_support.h"
#include "workspace/local_edits.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {
namespace {

// Counts the times a file of a folder is replaced or written and closed, as
// the kernel reports them: the events are queued by the call that wrote, so
// reading them after a command has answered misses none.
class SyncFileWriteCounter {
 public:
  SyncFileWriteCounter(const std::filesystem::path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SyncFileWriteCounter() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  // The writes since the last call.
  int take() {
    int writes = 0;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && name_ == event->name)
          ++writes;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes;
  }

 private:
  int fd_;
  std::string name_;
};

class SyncFilesTest : public CheckoutCommandsTest {
 protected:
  void SetUp() override {
    CheckoutCommandsTest::SetUp();
    if (HasFatalFailure())
      return;
    commit({{"Content/Clean.uasset", "clean"},
            {"Content/Stale.uasset", "stale 1"},
            {"Content/Held.uasset", "held 1"},
            {"Content/Edited.uasset", "edited 1"},
            {"Content/Gone/Clean.uasset", "gone clean"},
            {"Content/Gone2/Edited.uasset", "gone edited"}});
    sign_in_ana();
    open_workspace("w", {});
    std::ofstream(root() / ".quarvane/config.toml", std::ios::app)
        << "[workspace]\nlast_synced_revision = 1\n";
    for (const char* path :
         {"Content/Clean.uasset", "Content/Stale.uasset", "Content/Held.uasset",
          "Content/Edited.uasset", "Content/Gone/Clean.uasset", "Content/Gone2/Edited.uasset"})
      synced(path, server_bytes(path), revision_of(path));
    // Then the server moves on.
    commit({{"Content/Stale.uasset", "stale 2"},
            {"Content/Held.uasset", "held 2"},
            {"Content/Edited.uasset", "edited 2"},
            {"Content/New.uasset", "new"}});
    server_delete({"Content/Gone/Clean.uasset", "Content/Gone2/Edited.uasset"});
    // And the user works.
    ASSERT_TRUE(call("checkout_files", {{"paths", {"Content/Held.uasset"}}}).ok);
    edit("Content/Held.uasset", "held, mine");
    edit("Content/Edited.uasset", "edited, mine");
    edit("Content/Gone2/Edited.uasset", "gone edited, mine");
    (void)requests();
  }
  std::filesystem::path root() { return open_->local_path; }
  std::string server_bytes(const std::string& path) {
    auto bytes = ana_->download_content(repo_id_, path, revision_of(path));
    EXPECT_TRUE(bytes) << path;
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  void server_delete(const std::vector<std::string>& paths) {
    json::JsonValue::Array files;
    for (const std::string& path : paths) {
      files.push_back(json::JsonValue::object(
          {{"path", path}, {"action", "delete"}, {"chunks", json::JsonValue::Array{}}}));
    }
    auto done = ana_->request<json::JsonValue>(
        "POST", "/api/files/" + repo_id_ + "/commit",
        json::JsonValue::object({{"message", "delete"}, {"files", json::JsonValue(files)}}));
    ASSERT_TRUE(done) << done.error().display_text();
  }
  std::int32_t snapshot_revision(const std::string& path) {
    return workspace::snapshot_revision(workspace::load_snapshots(root()), path);
  }
  bool exists(const std::string& path) { return std::filesystem::exists(root() / path); }
};

// What becomes of each file in one sync of the whole workspace.
struct SyncedFileCase {
  const char* path;
  const char* content;  // afterwards; nullptr: the file is gone
  bool server_version;  // read-only with the server's current revision as snapshot
};

TEST_F(SyncFilesTest, AWholeSyncBringsWhatIsNewAndLeavesEveryEditAlone) {
  const std::int32_t before_edited = snapshot_revision("Content/Edited.uasset");
  Answer answer = call("sync_files");
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body["downloaded"], 2);
  EXPECT_EQ(answer.body["total_server_files"], 5);  // deleted files are not listed
  EXPECT_EQ(answer.body["skipped"], 3);
  EXPECT_EQ(answer.body["removed"], 1);
  EXPECT_EQ(answer.body["downloaded_paths"],
            (IpcJson{"Content/New.uasset", "Content/Stale.uasset"}));

  const SyncedFileCase cases[] = {
      {"Content/Clean.uasset", "clean", true},
      {"Content/Stale.uasset", "stale 2", true},
      {"Content/New.uasset", "new", true},
      {"Content/Held.uasset", "held, mine", false},
      {"Content/Edited.uasset", "edited, mine", false},
      {"Content/Gone/Clean.uasset", nullptr, false},
      {"Content/Gone2/Edited.uasset", "gone edited, mine", false},
  };
  for (const SyncedFileCase& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.content == nullptr) {
      EXPECT_FALSE(exists(c.path));
      continue;
    }
    EXPECT_EQ(content(c.path), c.content);
    EXPECT_EQ(writable(c.path), !c.server_version);
    if (c.server_version) {
      EXPECT_EQ(snapshot_revision(c.path), revision_of(c.path));
    }
  }
  EXPECT_FALSE(exists("Content/Gone"));  // emptied folder removed
  // The edit stays an edit: its snapshot was not re-recorded.
  EXPECT_EQ(snapshot_revision("Content/Edited.uasset"), before_edited);
  EXPECT_TRUE(workspace::is_local_edit(root(), open_->workspace_id, "Content/Edited.uasset"));
  EXPECT_EQ(records(), (workspace::CheckedOutSet{"Content/Held.uasset"}));
  auto config = workspace::load_workspace_config(root());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->last_synced_revision, revision_of("Content/New.uasset"));
  EXPECT_EQ(state_->unlocked().current_repo->last_synced_revision,
            revision_of("Content/New.uasset"));

  // Nothing new: nothing is downloaded again.
  (void)requests();
  Answer again = call("sync_files", {{"paths", IpcJson::array()}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.body["downloaded"], 0);
  for (const nlohmann::json& r : requests())
    EXPECT_FALSE(r["path"].get<std::string>().ends_with("/content")) << r["target"];
}

// A sync with nothing to bring leaves snapshots.json alone: with a hundred
// thousand files, rewriting it would cost more than the sync itself. (The
// first sync shows the count sees the writes that do happen.)
TEST_F(SyncFilesTest, ASyncWithNothingToBringWritesNoSnapshot) {
  SyncFileWriteCounter writes(root() / ".quarvane", "snapshots.json");
  ASSERT_TRUE(writes.watching());
  Answer answer = call("sync_files");
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  ASSERT_EQ(answer.body["downloaded"], 2);
  EXPECT_GE(writes.take(), 1);
  Answer again = call("sync_files");
  ASSERT_TRUE(again.ok) << again.body.dump();
  ASSERT_EQ(again.body["downloaded"], 0);
  EXPECT_EQ(writes.take(), 0);
}

TEST_F(SyncFilesTest, AForcedSyncOverwritesAndGivesUpTheUsersOwnLocks) {
  Answer answer = call("sync_files", {{"force", true}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body["skipped"], 0);
  for (const char* path : {"Content/Held.uasset", "Content/Edited.uasset"}) {
    EXPECT_EQ(content(path), server_bytes(path)) << path;
    EXPECT_FALSE(writable(path)) << path;
    EXPECT_EQ(snapshot_revision(path), revision_of(path)) << path;
  }
  EXPECT_EQ(lock_holder("Content/Held.uasset"), "");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(load_changelist_store(root(), open_->workspace_id).changelists[0].files.empty());
  // An edited file the server deleted is still never deleted.
  EXPECT_EQ(content("Content/Gone2/Edited.uasset"), "gone edited, mine");
}

struct PathListCase {
  const char* name;
  bool force;
  std::vector<std::string> downloaded;
  std::uint64_t skipped;
};

TEST_F(SyncFilesTest, APathListSyncSkipsEditsUnlessForced) {
  const PathListCase cases[] = {
      {"normal", false, {"Content/Stale.uasset"}, 2},
      {"forced", true, {"Content/Stale.uasset", "Content/Held.uasset", "Content/Edited.uasset"}, 0},
  };
  for (const PathListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer =
        call("sync_files",
             {{"paths", {"Content/Stale.uasset", "Content/Held.uasset", "Content/Edited.uasset"}},
              {"force", c.force}});
    ASSERT_TRUE(answer.ok) << answer.body.dump();
    EXPECT_EQ(answer.body["downloaded_paths"], IpcJson(c.downloaded));
    EXPECT_EQ(answer.body["skipped"], c.skipped);
    for (const std::string& path : c.downloaded) {
      EXPECT_EQ(content(path), server_bytes(path)) << path;
      EXPECT_EQ(snapshot_revision(path), revision_of(path)) << path;
    }
  }
  EXPECT_EQ(lock_holder("Content/Held.uasset"), "");
  EXPECT_TRUE(records().empty());
}

// The answer names only the files written, and counts the others with why:
// the page builds after a code sync from that list, and a sync that wrote
// nothing must not read as done.
TEST_F(SyncFilesTest, FilesThatCouldNotBeWrittenAreReportedNotListed) {
  struct Case {
    const char* name;
    const char* fault;
    std::uint64_t failed;
  } cases[] = {
      // Nothing written first, so both files are still to bring next.
      {"all fail", R"("always":true)", 2},
      {"one fails", R"("times":1)", 1},
  };
  const std::vector<std::string> wanted{"Content/New.uasset", "Content/Stale.uasset"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults(std::string(R"({"rules":[{"route":"GET /api/files/*/content","fault":"status",
        "status":500,"message":"disk on fire",)") +
           c.fault + "}]}");
    Answer answer = call("sync_files");
    faults(R"({"rules":[]})");
    ASSERT_TRUE(answer.ok) << answer.body.dump();
    EXPECT_EQ(answer.body["failed"], c.failed);
    EXPECT_EQ(answer.body["downloaded"], 2 - c.failed);
    ASSERT_EQ(answer.body["failures"].size(), c.failed);
    std::vector<std::string> listed = answer.body["downloaded_paths"];
    EXPECT_EQ(listed.size(), 2 - c.failed);
    for (const nlohmann::ordered_json& failure : answer.body["failures"]) {
      const std::string line = failure;
      EXPECT_NE(line.find("disk on fire"), std::string::npos) << line;
      const std::string path = line.substr(0, line.find(':'));
      EXPECT_TRUE(std::find(wanted.begin(), wanted.end(), path) != wanted.end()) << line;
      EXPECT_TRUE(std::find(listed.begin(), listed.end(), path) == listed.end()) << line;
      EXPECT_EQ(snapshot_revision(path), path == "Content/Stale.uasset" ? 1 : 0) << line;
    }
    for (const std::string& path : listed)
      EXPECT_EQ(content(path), server_bytes(path)) << path;
  }
}

TEST_F(SyncFilesTest, UnsafePathsAreRefusedBeforeAnythingIsAsked) {
  for (const std::string bad : {"../outside", "/etc/passwd", "Content/../../x", ".quarvane/x"}) {
    Answer answer = call("sync_files", {{"paths", {"Content/Stale.uasset", bad}}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_EQ(answer.body["code"], "INVALID_PATH") << bad;
    EXPECT_TRUE(requests().empty()) << bad;
  }
  EXPECT_EQ(content("Content/Stale.uasset"), "stale 1");
}

TEST_F(SyncFilesTest, ACancelledSyncChangesNoRecord) {
  auto set = ana_->request<json::JsonValue>(
      "POST", "/__test/holds",
      *json::parse_json(
          R"({"points":[{"route":"GET /api/files/*/content","nth":1,"when":"after"}]})"));
  ASSERT_TRUE(set);
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> running = promise->get_future();
  dispatcher_->dispatch(IpcCall{"sync_files", "{}", ReplyHandle([promise](IpcReply r) {
                                  promise->set_value({r.ok, IpcJson::parse(r.body)});
                                })});
  ASSERT_TRUE(
      ana_->request<json::JsonValue>("GET", "/__test/holds/wait?count=1&timeout_ms=120000"));
  state_->unlocked().download_cancel->store(true);
  Answer second = call("sync_files");  // one sync at a time
  EXPECT_FALSE(second.ok);
  EXPECT_THAT(second.body["error"].get<std::string>(), ::testing::HasSubstr("already running"));
  HttpRequest release{"DELETE", server_->url() + "/__test/holds", {}, std::nullopt, {}};
  ASSERT_TRUE(ana_->http().send(release));
  Answer answer = running.get();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "CANCELLED");
  EXPECT_TRUE(exists("Content/Gone/Clean.uasset"));  // no deletion after a cancel
  auto config = workspace::load_workspace_config(root());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->last_synced_revision, 1);
}

}  // namespace
}  // namespace quarvane::desktop
