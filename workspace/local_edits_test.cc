/*
 * Checks which files count as local edits that a download must keep. A temporary workspace gets
 * files, snapshots and checkout records, and some files are then changed behind their snapshots.
 * LocalEdits reads the records once at load but stats a file on each query, so the records must be
 * saved before loading.
 */
#include "workspace/local_edits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/file_attributes.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

TEST(LocalEdits, WhichFilesADownloadMustKeep) {
  testing::TempDir ws;
  fs::create_directories(ws.path() / ".quarvane");
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // read-only flag is set.
  auto write = [&](const std::string& path, std::string_view text, bool readonly) {
    fs::create_directories((ws.path() / path).parent_path());
    std::ofstream(ws.path() / path, std::ios::binary) << text;
    ASSERT_TRUE(common::set_readonly(ws.path() / path, readonly));
  };
  write("Checked/Out.uasset", "same", true);
  write("Clean.uasset", "same", false);
  write("Edited.uasset", "same", false);
  write("Unrecorded.uasset", "new", false);
  write("ReadOnly.uasset", "same", true);
  SnapshotChangeSet changes;
  for (const char* path :
       {"Checked/Out.uasset", "Clean.uasset", "Edited.uasset", "ReadOnly.uasset"})
    record_snapshot(changes, ws.path(), path, 3);
  save_snapshots(ws.path(), changes);
  const std::vector<std::string> checked_out = {"Checked/Out.uasset", "Gone.uasset"};
  update_checkouts(ws.path(), "ws-1", checked_out, {});
  // 10 bytes against the 4 recorded, so the size alone tells the edit even if the last-write time
  // falls in the same millisecond.
  write("Edited.uasset", "longer now", false);
  // The flag comes off so the file can be opened for writing, then goes back on, as protects tests
  // it before comparing the snapshot.
  ASSERT_TRUE(common::set_readonly(ws.path() / "ReadOnly.uasset", false));
  std::ofstream(ws.path() / "ReadOnly.uasset", std::ios::binary) << "changed";
  ASSERT_TRUE(common::set_readonly(ws.path() / "ReadOnly.uasset", true));

  const LocalEdits edits = LocalEdits::load(ws.path(), "ws-1");
  const std::pair<std::string, bool> cases[] = {
      {"Checked/Out.uasset", true},  // checked out, even read-only and unchanged
      {"Gone.uasset", true},         // checked out, not on disk
      {"Clean.uasset", false},       // writable but as its snapshot recorded it
      {"Edited.uasset", true},      {"Unrecorded.uasset", true},  // writable and no snapshot
      {"ReadOnly.uasset", false},  // unlike its snapshot, but read-only
      {"Missing.uasset", false},    {"../outside", false},
  };
  for (const auto& [path, kept] : cases) {
    EXPECT_EQ(edits.protects(path), kept) << path;
    EXPECT_EQ(is_local_edit(ws.path(), "ws-1", path), kept) << path;
  }
  // Another workspace's checkout records are not this one's.
  EXPECT_FALSE(LocalEdits::load(ws.path(), "ws-2").protects("Clean.uasset"));
  // With no checkout record under this id, the answer falls to the disk, where the file does not
  // exist.
  EXPECT_FALSE(LocalEdits::load(ws.path(), "ws-2").protects("Gone.uasset"));
}

}  // namespace
}  // namespace quarvane::workspace
