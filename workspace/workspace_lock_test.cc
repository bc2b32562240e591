#include "workspace/workspace_lock.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "common/log.h"
#include "temp_dir.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"
#include "workspace/workspace_config.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// The warnings logged since the binary started, and a wait for one of them.
class Warnings final : public log::Sink {
 public:
  static Warnings& instance() {
    static Warnings* warnings = [] {
      auto owned = std::make_unique<Warnings>();
      Warnings* raw = owned.get();
      log::install_sink(std::move(owned));
      return raw;
    }();
    return *warnings;
  }
  bool enabled(log::Level level, std::string_view) const override {
    return level <= log::Level::kWarn;
  }
  void write(const log::Record& record) override {
    std::lock_guard lock(mu_);
    messages_.emplace_back(record.message);
    logged_.notify_all();
  }
  // The first warning holding `fragment`, waiting for it; empty when none
  // came within a bound that only a hung program reaches.
  std::string wait_for(std::string_view fragment) {
    std::unique_lock lock(mu_);
    std::string found;
    logged_.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const std::string& message : messages_) {
        if (message.find(fragment) != std::string::npos) {
          found = message;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable logged_;
  std::vector<std::string> messages_;
};

// Whether another open file could take the workspace's lock now.
bool free_for_another(const fs::path& root) {
  auto other = common::FileLock::open(workspace_lock_path(root));
  return other && other->try_lock().value_or(false);
}

class WorkspaceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / ".quarvane"); }
  testing::TempDir dir_;
};

TEST_F(WorkspaceLockTest, HoldsAgainstEveryOtherOpenerWhileTheFilesAreReplaced) {
  EXPECT_EQ(workspace_lock_path(dir_.path()), dir_ / ".quarvane/workspace.lock");
  {
    auto held = WorkspaceLock::acquire(dir_.path());
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE(free_for_another(dir_.path()));
    // The metadata files are replaced by rename while the lock holds.
    ASSERT_TRUE(common::replace_file_atomic(dir_ / ".quarvane/config.toml",
                                            std::string_view("[workspace]\n"), "config.toml.t"));
    EXPECT_FALSE(free_for_another(dir_.path()));
  }
  EXPECT_TRUE(free_for_another(dir_.path()));

  testing::TempDir bare;  // no .quarvane: nothing is created
  auto missing = WorkspaceLock::acquire(bare.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.error().message().find(".quarvane/workspace.lock"), std::string::npos);
  EXPECT_FALSE(fs::exists(bare / ".quarvane"));
}

TEST_F(WorkspaceLockTest, AWaitThatLastsIsLoggedAndGoesOn) {
  Warnings& warnings = Warnings::instance();
  auto acquired = WorkspaceLock::acquire(dir_.path());
  ASSERT_TRUE(acquired);
  std::optional<WorkspaceLock> held(std::move(*acquired));
  bool taken = false;
  std::thread waiter([&] {
    taken = WorkspaceLock::acquire(dir_.path(), {.notice_after = std::chrono::milliseconds(0)})
                .has_value();
  });
  const std::string said = warnings.wait_for("waiting for another Quarvane program");
  EXPECT_NE(said.find(workspace_lock_path(dir_.path()).string()), std::string::npos) << said;
  held.reset();
  waiter.join();
  EXPECT_TRUE(taken);
}

// Each update reads, changes and replaces the whole file; without one lock
// across the three, an update made between another's read and write is lost.
TEST_F(WorkspaceLockTest, ConcurrentUpdatesKeepEveryRecord) {
  constexpr int kWriters = 16;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([this, i] {
      const std::vector<std::string> one = {"Content/" + std::to_string(i) + ".uasset"};
      update_checkouts(dir_.path(), "ws1", one, {});
      SnapshotChangeSet changes;
      changes.update(one[0], FileSnapshot{1, 2, i + 1});
      save_snapshots(dir_.path(), changes);
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  EXPECT_EQ(load_checkouts(dir_.path(), "ws1").size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(load_snapshots(dir_.path()).files.size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace quarvane::workspace
