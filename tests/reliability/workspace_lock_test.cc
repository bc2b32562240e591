// Several processes on one workspace at once: the built command line, many
// times over, and beside the desktop's host. Each read-modify-write of the
// workspace's records holds the workspace's lock (workspace/workspace_lock.h),
// so none loses what another wrote. And the user's own hand meanwhile: a file
// gone while a check-in runs. The server holds requests where the processes
// must overlap; nothing here waits on a clock.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "temp_dir.h"
#include "workspace/workspace_lock.h"

namespace quarvane::reliability {
namespace {

// The checkout records of the workspace's one id.
std::set<std::string> checkout_records(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::directory_iterator(root / ".quarvane")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("checkouts_") || !name.ends_with(".json"))
      continue;
    json records = json::parse(read_file(entry.path()), nullptr, false);
    if (records.is_array()) {
      for (const json& path : records)
        paths.insert(path.get<std::string>());
    }
  }
  return paths;
}

int last_synced_revision(const fs::path& root) {
  std::istringstream config(read_file(root / ".quarvane/config.toml"));
  std::string line;
  while (std::getline(config, line)) {
    if (line.starts_with("last_synced_revision = "))
      return std::stoi(line.substr(23));
  }
  return -1;
}

// Whether each of `pids` is waiting for a lock on the file at `path`, as
// the kernel's table of file locks says.
bool waiting_for_lock(const fs::path& path, const std::vector<pid_t>& pids) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::ifstream locks("/proc/locks");
  std::set<pid_t> waiting;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, device;
    pid_t pid = 0;
    fields >> number >> arrow;
    if (arrow != "->")
      continue;
    fields >> kind >> mode >> access >> pid >> device;
    if (device.ends_with(inode))
      waiting.insert(pid);
  }
  for (pid_t pid : pids) {
    if (!waiting.contains(pid))
      return false;
  }
  return true;
}

class WorkspaceLockTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> server_args = {}) {
    auto world = World::start(tmp_.path(), {"alice"}, server_args);
    ASSERT_TRUE(world) << world.error();
    world_ = std::move(*world);
    ASSERT_TRUE(world_->sign_in("alice"));
  }

  Finished cli(const fs::path& cwd, const std::vector<std::string>& args) {
    return world_->cli("alice", cwd, args);
  }

  // A workspace holding `paths`, committed and released.
  fs::path workspace_with(const std::string& name, const std::vector<std::string>& paths) {
    const fs::path root = tmp_ / name;
    EXPECT_EQ(cli({}, {"clone", "game", name}).status, 0);
    for (const std::string& path : paths)
      write_file(root / path, "first " + path);
    EXPECT_EQ(cli(root, {"checkin", "-m", "first", "--all"}).status, 0);
    std::vector<std::string> release{"lock", "release"};
    release.insert(release.end(), paths.begin(), paths.end());
    EXPECT_EQ(cli(root, release).status, 0);
    return root;
  }

  testing::TempDir tmp_;
  std::unique_ptr<World> world_;
};

// Every checkout is held at the server until all are there, then let go at
// once, so that they all write the records together.
TEST_F(WorkspaceLockTest, ManyCheckoutsAtOnceKeepEveryRecord) {
  constexpr int kCheckouts = 40;
  start({"--threads", "64"});
  std::vector<std::string> paths;
  for (int i = 0; i < kCheckouts; ++i)
    paths.push_back("Content/F" + std::to_string(i) + ".uasset");
  const fs::path ws = workspace_with("ws", paths);

  json points = json::array();
  for (int i = 1; i <= kCheckouts; ++i)
    points.push_back({{"route", "POST /api/files/*/checkout"}, {"nth", i}, {"when", "after"}});
  ASSERT_TRUE(world_->hold(points));
  std::vector<std::unique_ptr<Child>> checkouts;
  for (const std::string& path : paths) {
    auto child = world_->cli_in_background("alice", ws, {"checkout", path});
    ASSERT_TRUE(child) << child.error();
    checkouts.push_back(std::move(*child));
  }
  ASSERT_EQ(world_->wait_held(kCheckouts).size(), static_cast<std::size_t>(kCheckouts));
  world_->release_holds();
  for (auto& checkout : checkouts) {
    Finished done = checkout->wait();
    EXPECT_EQ(done.status, 0) << done.err;
  }
  EXPECT_EQ(checkout_records(ws), std::set<std::string>(paths.begin(), paths.end()));
}

// A sync that read the listing before a check-in committed, and records its
// revision after the check-in recorded a later one.
TEST_F(WorkspaceLockTest, ASyncOverlappingACheckinNeverMovesTheRevisionBack) {
  start();
  const fs::path ws1 = workspace_with("ws1", {"Content/A.txt", "Content/B.txt"});
  ASSERT_EQ(cli({}, {"clone", "game", "ws2"}).status, 0);
  const fs::path ws2 = tmp_ / "ws2";
  ASSERT_EQ(cli(ws1, {"checkout", "Content/A.txt"}).status, 0);
  write_file(ws1 / "Content/A.txt", "second");
  ASSERT_EQ(cli(ws1, {"checkin", "-m", "second", "Content/A.txt"}).status, 0);
  const int listed = last_synced_revision(ws1);  // what the sync's listing will say
  ASSERT_GT(listed, last_synced_revision(ws2));
  ASSERT_EQ(cli(ws2, {"checkout", "Content/B.txt"}).status, 0);
  write_file(ws2 / "Content/B.txt", "third");

  ASSERT_TRUE(world_->hold(
      json::array({{{"route", "GET /api/files/*/list"}, {"nth", 1}, {"when", "after"}}})));
  auto sync = world_->cli_in_background("alice", ws2, {"sync"});
  ASSERT_TRUE(sync) << sync.error();
  ASSERT_EQ(world_->wait_held(1).size(), 1u);
  Finished checkin = cli(ws2, {"checkin", "-m", "third", "Content/B.txt"});
  ASSERT_EQ(checkin.status, 0) << checkin.err;
  const int after_checkin = last_synced_revision(ws2);
  ASSERT_GT(after_checkin, listed);
  world_->release_holds();
  Finished synced = (*sync)->wait();
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_EQ(read_file(ws2 / "Content/A.txt"), "second");
  EXPECT_EQ(last_synced_revision(ws2), after_checkin);
}

// A new file deleted while its check-in waits for its locks was never the
// server's: its deletion is not this workspace's to send.
TEST_F(WorkspaceLockTest, ANewFileGoneDuringItsCheckinIsNoDeletion) {
  start();
  const fs::path ws = workspace_with("ws", {"Content/Old.txt"});
  write_file(ws / "Content/New.txt", "new");
  ASSERT_TRUE(world_->server().clear_requests());
  ASSERT_TRUE(world_->hold(
      json::array({{{"route", "POST /api/files/*/checkout"}, {"nth", 1}, {"when", "after"}}})));
  auto checkin =
      world_->cli_in_background("alice", ws, {"checkin", "-m", "new", "Content/New.txt"});
  ASSERT_TRUE(checkin) << checkin.error();
  ASSERT_EQ(world_->wait_held(1).size(), 1u);
  fs::remove(ws / "Content/New.txt");
  world_->release_holds();
  Finished done = (*checkin)->wait();
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_NE(done.err.find("Content/New.txt is gone, and this workspace never had it"),
            std::string::npos)
      << done.err;
  auto commits = world_->server().requests();
  ASSERT_TRUE(commits);
  for (const json& request : *commits)
    EXPECT_EQ(request.value("path", "").find("/commit"), std::string::npos) << request.dump();
}

// The test holds the workspace's lock itself: the command line and the
// desktop both wait for that one lock, and both records are there once it
// is let go.
TEST_F(WorkspaceLockTest, TheDesktopAndTheCommandLineWaitForOneLock) {
  start();
  const fs::path ws = workspace_with("ws", {"Content/Cli.txt", "Content/Desk.txt"});
  auto desktop = DesktopUser::start(*world_, "alice", ws);
  ASSERT_TRUE(desktop) << desktop.error();

  auto acquired = workspace::WorkspaceLock::acquire(ws);
  ASSERT_TRUE(acquired) << acquired.error().message();
  std::optional<workspace::WorkspaceLock> held(std::move(*acquired));
  auto command_line = world_->cli_in_background("alice", ws, {"checkout", "Content/Cli.txt"});
  ASSERT_TRUE(command_line) << command_line.error();
  auto desk_reply = std::async(std::launch::async, [&] {
    return (*desktop)->call("checkout_files", {{"paths", {"Content/Desk.txt"}}});
  });
  const std::vector<pid_t> waiters = {(*command_line)->pid(), (*desktop)->process().pid()};
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool both_wait = false;
  while (!(both_wait = waiting_for_lock(workspace::workspace_lock_path(ws), waiters)) &&
         std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(both_wait) << "not both programs wait for the workspace's lock";
  held.reset();

  Finished done = (*command_line)->wait();
  EXPECT_EQ(done.status, 0) << done.err;
  auto reply = desk_reply.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  EXPECT_EQ(checkout_records(ws), (std::set<std::string>{"Content/Cli.txt", "Content/Desk.txt"}));
}

}  // namespace
}  // namespace quarvane::reliability
