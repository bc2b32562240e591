/*
 * Checks how snapshots of real files are recorded, merged into the saved file and compared with
 * the disk later. The tests create files with chosen sizes and times, often write a snapshot file
 * by hand, call the functions, and load the result again. Much of it concerns revisions: a value
 * of 0 or below must keep the recorded one.
 */
#include "workspace/snapshot_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

class SnapshotFilesTest : public ::testing::Test {
 protected:
  // The metadata folder must exist before write_snapshots, because an ofstream does not create
  // folders.
  void SetUp() override { fs::create_directories(dir_ / ".quarvane"); }
  const fs::path& root() const { return dir_.path(); }
  void write_snapshots(std::string_view text) const {
    std::ofstream(snapshots_path(root()), std::ios::binary) << text;
  }
  // Gives the file an exact size and time, the two values a snapshot is compared by. The time is
  // set last, since writing the content would change it.
  void make_file(const std::string& path, std::size_t size, std::int64_t mtime_ms) const {
    const fs::path local = root() / path;
    fs::create_directories(local.parent_path());
    std::ofstream(local, std::ios::binary) << std::string(size, 'x');
    struct timespec times[2];
    // Splits milliseconds into seconds and nanoseconds: 3001 becomes 3 s and 1,000,000 ns. A
    // negative time must be a whole number of seconds, as -5000 is; otherwise the nanoseconds
    // would be negative and utimensat would refuse them.
    times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
};

TEST_F(SnapshotFilesTest, RevisionsAreStoredKeptOrStartedAtZero) {
  // The recorded sizes and times differ from those of the files made below, so an entry that was
  // not refreshed can be told apart.
  write_snapshots(
      "{\"files\":{\"kept\":{\"size\":1,\"mtime_ms\":2,\"revision\":7},"
      "\"minus\":{\"size\":1,\"mtime_ms\":2,\"revision\":5},"
      "\"gone\":{\"size\":1,\"mtime_ms\":2,\"revision\":3}}}");
  make_file("kept", 4, 4000);
  make_file("minus", 5, 5000);
  make_file("new", 6, 6000);
  make_file("given", 7, 7000);
  // Covers each kind of revision: 0 and -1 keep the recorded one, 0 without an entry stays 0, and
  // 12 is stored. "gone" has no file, so its 9 must not replace the recorded 3, and "../outside"
  // is skipped.
  const std::vector<SnapshotEntry> entries = {{"kept", 0},   {"minus", -1}, {"new", 0},
                                              {"given", 12}, {"gone", 9},   {"../outside", 4}};
  snapshot_files_with_revisions(root(), entries);

  struct Case {
    std::string path;
    FileSnapshot expected;
  } cases[] = {
      {"kept", {4, 4000, 7}},   {"minus", {5, 5000, 5}}, {"new", {6, 6000, 0}},
      {"given", {7, 7000, 12}}, {"gone", {1, 2, 3}},  // no file: the old entry stays
  };
  const FileSnapshots saved = load_snapshots(root());
  for (const Case& c : cases)
    EXPECT_EQ(saved.files.at(c.path), c.expected) << c.path;
  EXPECT_FALSE(saved.files.contains("../outside"));
  // Three entries from the file written above plus "new" and "given".
  EXPECT_EQ(saved.files.size(), 5u);
}

TEST_F(SnapshotFilesTest, SnapshotFilesKeepsRecordedRevisions) {
  write_snapshots("{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"revision\":7}}}");
  make_file("a", 3, 3000);
  const std::vector<std::string> paths = {"a"};
  // Passes no revisions, so size and time are refreshed while the recorded 7 survives.
  snapshot_files(root(), paths);
  EXPECT_EQ(load_snapshots(root()).files.at("a"), (FileSnapshot{3, 3000, 7}));
}

TEST_F(SnapshotFilesTest, ConcurrentRefreshesLoseNoEntry) {
  constexpr int kThreads = 8;
  // The files must exist, because an entry without a file is skipped.
  for (int i = 0; i < kThreads; ++i)
    make_file("f" + std::to_string(i), 1, 1000);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread reads, merges and writes the whole snapshot file. If the lock did not span all
    // three steps, a thread could write back a state read before another's save and lose that
    // entry.
    threads.emplace_back([this, i] {
      // Starts at revision 1, since a 0 could not be told from a revision that was never stored.
      const std::vector<SnapshotEntry> entries = {{"f" + std::to_string(i), i + 1}};
      snapshot_files_with_revisions(root(), entries);
    });
  }
  for (auto& t : threads)
    t.join();
  const FileSnapshots saved = load_snapshots(root());
  // Stops before the loop, where at() would throw for a missing entry.
  ASSERT_EQ(saved.files.size(), static_cast<std::size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(saved.files.at("f" + std::to_string(i)).revision, i + 1);
}

TEST_F(SnapshotFilesTest, ModifiedSinceSnapshot) {
  make_file("same", 3, 3000);
  make_file("resized", 4, 3000);
  // Same size and a single millisecond later: the time alone must be enough.
  make_file("touched", 3, 3001);
  make_file("unrecorded", 3, 3000);
  // Five seconds before 1970, which the comparison turns into 0, the value recorded below.
  make_file("old", 3, -5000);
  write_snapshots(
      "{\"files\":{\"same\":{\"size\":3,\"mtime_ms\":3000},"
      "\"resized\":{\"size\":3,\"mtime_ms\":3000},\"touched\":{\"size\":3,\"mtime_ms\":3000},"
      "\"missing\":{\"size\":3,\"mtime_ms\":3000},\"old\":{\"size\":3,\"mtime_ms\":0}}}");
  const FileSnapshots snapshots = load_snapshots(root());
  struct Case {
    std::string path;
    bool modified;
  } cases[] = {
      {"same", false},      {"resized", true},  {"touched", true},
      {"unrecorded", true}, {"missing", false},  // nothing there to be modified
      {"old", false},                            // before 1970 is recorded as 0
      {"../same", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_modified_since_snapshot(root(), c.path, snapshots), c.modified) << c.path;
}

TEST_F(SnapshotFilesTest, NoSnapshotFileMakesEveryFileModified) {
  make_file("a", 1, 1000);
  const FileSnapshots none = load_snapshots(root());
  EXPECT_TRUE(none.files.empty());
  // The file exists but has no entry, and that counts as modified.
  EXPECT_TRUE(is_modified_since_snapshot(root(), "a", none));
  EXPECT_EQ(snapshot_revision(none, "a"), 0);
}

TEST_F(SnapshotFilesTest, SnapshotRevisionReadsTheEntry) {
  write_snapshots(
      "{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"revision\":9},"
      "\"b\":{\"size\":1,\"mtime_ms\":2}}}");
  const FileSnapshots snapshots = load_snapshots(root());
  EXPECT_EQ(snapshot_revision(snapshots, "a"), 9);
  // "b" has an entry without a revision and "c" has no entry; both read as 0.
  EXPECT_EQ(snapshot_revision(snapshots, "b"), 0);
  EXPECT_EQ(snapshot_revision(snapshots, "c"), 0);
}

}  // namespace
}  // namespace quarvane::workspace
