// The file watcher: when a burst is reported (with a clock the test drives),
// which paths count, and the inotify side against a real folder, waiting on
// the events themselves.
#include "desktop/workspace/file_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "desktop/workspace/change_debouncer.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = ChangeDebouncer::Clock;

// Each case plays notifications and checks against an invented clock with a quiet time of 500 ms.
// In the third case the change at 100 is the relevant one, yet the irrelevant one at 200 still
// extends the wait, so the report is due at 200 + 500 = 700, not at 600.
TEST(ChangeDebouncer, ReportsABurstOnceWhenItHasSettled) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, bool>> notifications;  // ms, relevant
    std::vector<std::pair<int, bool>> checks;         // ms, reported
  } cases[] = {
      {"fifty writes", {}, {}},
      {"metadata only", {{0, false}, {100, false}}, {{600, false}}},
      {"one relevant among others",
       {{0, false}, {100, true}, {200, false}},
       {{699, false}, {700, true}}},
      {"two bursts", {{0, true}, {1000, true}}, {{500, true}, {1499, false}, {1500, true}}},
  };
  // Writes at 0, 10 and so on to 490: the last sets the deadline, 490 + 500 = 990, and the check
  // at 2000 shows that the burst is not reported twice.
  for (int i = 0; i < 50; ++i)
    cases[0].notifications.push_back({i * 10, true});
  cases[0].checks = {{490, false}, {989, false}, {990, true}, {2000, false}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeDebouncer debouncer(milliseconds(500));
    const Clock::time_point t0{};
    std::size_t next = 0;
    std::vector<int> reported_at;
    // Notifications and checks in time order, as the watcher's loop runs them.
    for (const auto& [at, reported] : c.checks) {
      while (next < c.notifications.size() && c.notifications[next].first <= at) {
        const auto& [when, relevant] = c.notifications[next++];
        // Expiry is tried before each notification, so a report that falls due between two checks
        // lands in reported_at. The checks should catch every report themselves, hence the list
        // must stay empty.
        if (debouncer.expire(t0 + milliseconds(when)))
          reported_at.push_back(when);
        debouncer.notified(t0 + milliseconds(when), relevant);
      }
      EXPECT_EQ(debouncer.expire(t0 + milliseconds(at)), reported) << "at " << at;
    }
    EXPECT_TRUE(reported_at.empty());
  }
}

// The near misses share the folder's letters as a prefix or a suffix; only the exact name, alone
// or followed by a slash, is dropped.
TEST(FileWatcherFilter, OnlyTheWorkspacesMetadataFolderIsDropped) {
  const std::pair<const char*, bool> cases[] = {
      {".quarvane", false},
      {".quarvane/snapshots.json", false},
      {".quarvaneignore", true},
      {"x.quarvane/Content/a.uasset", true},
      {"Content/a.uasset", true},
      {".quarvanes/x", true},
      {"", true},  // an overflow
  };
  for (const auto& [path, reported] : cases)
    EXPECT_EQ(is_reported_change(path), reported) << path;
}

// What the watcher counted, for a test to wait on.
class Seen {
 public:
  void add(std::string_view path) {
    std::scoped_lock lock(mu_);
    paths_.emplace_back(path);
    cv_.notify_all();
  }
  // Has no time limit, so wait only for a path that is sure to be reported. The predicate searches
  // all paths so far, so one that came before the call counts.
  void wait_for(const std::string& path) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return std::find(paths_.begin(), paths_.end(), path) != paths_.end(); });
  }
  std::set<std::string> paths() {
    std::scoped_lock lock(mu_);
    return {paths_.begin(), paths_.end()};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

class CountingSink final : public EventSink {
 public:
  EmitResult emit(std::string_view event, std::string payload) override {
    std::scoped_lock lock(mu_);
    EXPECT_EQ(event, "fs-changed");
    EXPECT_EQ(payload, "null");
    ++count_;
    cv_.notify_all();
    return {};
  }
  void wait_for_one() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class FileWatcherTest : public ::testing::Test {
 protected:
  void write(const std::string& path, std::string_view text = "x") {
    fs::create_directories((dir_.path() / path).parent_path());
    std::ofstream(dir_.path() / path) << text;
  }
  std::unique_ptr<FileWatcher> start() {
    FileWatcherOptions options;
    // Runs on the watcher's thread and uses the fixture's seen_; the tests keep the watcher in a
    // local, which is destroyed and its thread joined before the fixture goes.
    options.on_change = [this](std::string_view path) {
      seen_.add(path);
    };
    auto watcher = FileWatcher::start(dir_.path(), sink_, options);
    EXPECT_TRUE(watcher) << watcher.error();
    (*watcher)->wait_until_watching();
    return std::move(*watcher);
  }

  testing::TempDir dir_;
  Seen seen_;
  std::shared_ptr<CountingSink> sink_ = std::make_shared<CountingSink>();
};

// Waits for at least one report, not exactly one, since a slow run may split the writes into
// several bursts. File 0 is empty and is still seen, through its creation.
TEST_F(FileWatcherTest, ABurstOfWritesIsReported) {
  fs::create_directories(dir_.path() / "Content");
  auto watcher = start();
  for (int i = 0; i < 50; ++i)
    write("Content/f" + std::to_string(i) + ".txt", std::string(i, 'x'));
  sink_->wait_for_one();
  for (int i = 0; i < 50; ++i)
    seen_.wait_for("Content/f" + std::to_string(i) + ".txt");
}

TEST_F(FileWatcherTest, MetadataAndGitFoldersAreNotWatched) {
  // These folders exist before the start because creating .git later would itself be a change in
  // the watched root and add a path.
  write(".quarvane/config.toml");
  write(".git/HEAD");
  write("Sub/.git/HEAD");
  auto watcher = start();
  write(".quarvane/snapshots.json");
  write(".quarvane/checkouts_1.json");
  write(".git/objects/ab/cdef");
  write("Sub/.git/index");
  write("sentinel.txt");  // the queue is ordered: all the above came first
  seen_.wait_for("sentinel.txt");
  EXPECT_EQ(seen_.paths(), (std::set<std::string>{"sentinel.txt"}));
}

// The walk of the new folder or an event may find early.txt. The walk adds a folder's watch before
// listing it, so once early.txt is seen, late.txt must arrive as an event.
TEST_F(FileWatcherTest, NewFoldersAreWatchedAsTheyAppear) {
  auto watcher = start();
  fs::create_directories(dir_.path() / "New/Deep");
  write("New/Deep/early.txt");
  seen_.wait_for("New/Deep/early.txt");
  write("New/Deep/late.txt");
  seen_.wait_for("New/Deep/late.txt");
}

TEST_F(FileWatcherTest, StateKeepsOneWatcherAndDropsItOnAFailedStart) {
  FileWatcherState state;
  state.start(dir_.path(), sink_);
  EXPECT_EQ(state.watched(), fs::canonical(dir_.path()));
  // The running watcher is dropped before the new start is tried, so the failure leaves none.
  state.start(dir_.path() / "missing", sink_);
  EXPECT_FALSE(state.watched());
  state.start(dir_.path(), sink_);
  EXPECT_GE(state.wait_until_watching(), 1u);
  state.stop();
  EXPECT_FALSE(state.watched());
  state.stop();  // nothing running: nothing to do
}

}  // namespace
}  // namespace quarvane::desktop
