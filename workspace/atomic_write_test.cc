/*
 * Runs the atomic write functions on real temporary folders and checks the state they leave:
 * content, read-only attribute and leftover temporary files. Fillers that count their calls or
 * fail on demand stand in for a download, and injected rename functions bring about refusals that
 * a file system would seldom produce. The server path tests add the rules that keep a write inside
 * the workspace. Failure cases look at the disk as well as the error, since the old or the new
 * content has to survive.
 */
#include "workspace/atomic_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// value() throws if the read failed, so a missing file fails the test instead of passing for an
// empty one.
std::string read_text(const fs::path& path) {
  return common::read_file(path).value();
}
bool readonly(const fs::path& path) {
  return common::is_readonly(path).value();
}
void write_plain(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The temporary name is the full target name with ".qvtmp" appended, not a changed extension, so
// files that differ only in extension do not share one.
TEST(WriteFileAtomic, CreatesFoldersAndEndsReadOnly) {
  testing::TempDir dir;
  const fs::path target = dir / "Content/Maps/Arena.umap";
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_TRUE(readonly(target));
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
  EXPECT_EQ(atomic_temp_path(target), dir / "Content/Maps/Arena.umap.qvtmp");
}

// A read-only target needs no preparation on POSIX, because rename depends on the permissions of
// the folder and not on those of the file being replaced.
TEST(WriteFileAtomic, ReplacesReadOnlyAndWritableTargets) {
  testing::TempDir dir;
  for (bool was_readonly : {true, false}) {
    const fs::path target = dir / (was_readonly ? "ro.txt" : "rw.txt");
    write_plain(target, "old");
    ASSERT_TRUE(common::set_readonly(target, was_readonly));
    ASSERT_TRUE(write_file_atomic(target, "fresh"));
    EXPECT_EQ(read_text(target), "fresh");
    EXPECT_TRUE(readonly(target));
    EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
  }
}

// A read-only leftover could not normally be opened for writing, so the attribute has to be
// cleared before the filler runs.
TEST(WriteFileAtomic, ReusesAReadOnlyLeftoverTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir / "a.bin";
  write_plain(atomic_temp_path(target), "stale leftover");
  ASSERT_TRUE(common::set_readonly(atomic_temp_path(target), true));
  ASSERT_TRUE(write_file_atomic(target, "ok"));
  EXPECT_EQ(read_text(target), "ok");
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

// The write loop has nothing to do here, but opening with O_CREAT still makes the file that is
// then renamed.
TEST(WriteFileAtomic, ZeroBytes) {
  testing::TempDir dir;
  const fs::path target = dir / "empty";
  ASSERT_TRUE(write_file_atomic(target, std::string_view()));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_TRUE(readonly(target));
}

// Opening the folder for writing fails, so the rename is not reached and the old file keeps both
// content and attribute. The cleanup removes only regular files and links, which is why the folder
// remains.
TEST(WriteFileAtomic, FolderInPlaceOfTheTemporaryFileFails) {
  testing::TempDir dir;
  const fs::path target = dir / "a.txt";
  write_plain(target, "old");
  ASSERT_TRUE(common::set_readonly(target, true));
  fs::create_directories(atomic_temp_path(target));
  auto r = write_file_atomic(target, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kIo);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_TRUE(readonly(target));
  EXPECT_TRUE(fs::is_directory(atomic_temp_path(target)));
}

// The target's type is checked before a temporary file is made, hence no "x.qvtmp" afterwards.
TEST(WriteFileAtomic, FolderAsTargetFails) {
  testing::TempDir dir;
  fs::create_directories(dir / "x/inner");
  auto r = write_file_atomic(dir / "x", "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kIo);
  EXPECT_TRUE(fs::is_directory(dir / "x/inner"));
  EXPECT_FALSE(fs::exists(dir / "x.qvtmp"));
}

// The link is removed before filling. Were it followed, the new bytes would land in the file
// outside the folder.
TEST(WriteFileAtomic, TemporaryLinkIsNotFollowed) {
  testing::TempDir dir, elsewhere;
  write_plain(elsewhere / "victim", "precious");
  fs::create_symlink(elsewhere / "victim", dir / "a.txt.qvtmp");
  ASSERT_TRUE(write_file_atomic(dir / "a.txt", "new"));
  EXPECT_EQ(read_text(elsewhere / "victim"), "precious");
  EXPECT_EQ(read_text(dir / "a.txt"), "new");
}

// Goes through the cases in turn: a missing path, a file already writable, a read-only file and a
// link.
TEST(ClearReadonly, PassesOverWhatItCannotChange) {
  testing::TempDir dir;
  clear_readonly(dir / "missing");
  write_plain(dir / "w", "x");
  clear_readonly(dir / "w");
  EXPECT_FALSE(readonly(dir / "w"));
  ASSERT_TRUE(common::set_readonly(dir / "w", true));
  clear_readonly(dir / "w");
  EXPECT_FALSE(readonly(dir / "w"));
  // A link is not followed: the file behind it keeps its attribute.
  ASSERT_TRUE(common::set_readonly(dir / "w", true));
  fs::create_symlink(dir / "w", dir / "link");
  clear_readonly(dir / "link");
  EXPECT_TRUE(readonly(dir / "w"));
}

TEST(WriteServerFile, StaysInsideTheWorkspace) {
  testing::TempDir root, outside;
  const std::string bytes = "data";
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(write_server_file(root.path(), "Content/Maps/A.umap", span));
  EXPECT_EQ(read_text(root / "Content/Maps/A.umap"), "data");

  fs::create_directories(root / ".quarvane");
  // These fail the check of the path text itself, before any folder is walked or made. The list
  // includes a path that climbs out only at its second "..", and a variant of the reserved folder
  // that differs in case.
  for (std::string_view bad : {"../escape.txt", "/etc/x", "a/../../b", "C:x", "a\\b", "",
                               ".quarvane/config.toml", ".Quarvane/snapshots.json"}) {
    auto r = write_server_file(root.path(), bad, span);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kInvalidPath);
  }
  // The server cannot plant the programs' own files.
  EXPECT_FALSE(fs::exists(root / ".quarvane/config.toml"));
  EXPECT_FALSE(fs::exists(root / ".quarvane/snapshots.json"));

  // "Linked" is the first component and resolves outside the root, so the walk stops there and
  // "sub" is not created on the other side.
  fs::create_symlink(outside.path(), root / "Linked");
  auto r = write_server_file(root.path(), "Linked/sub/evil.txt", span);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("symbolic link leading outside the workspace"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(outside / "sub"));

  // A link that stays inside the workspace is fine.
  fs::create_symlink(root / "Content", root / "Alias");
  // "Alias" resolves to the Content folder under the same root, so the walk continues and the file
  // appears in Content.
  ASSERT_TRUE(write_server_file(root.path(), "Alias/B.uasset", span));
  EXPECT_EQ(read_text(root / "Content/B.uasset"), "data");
}

// A filler that writes `text` and then fails or succeeds as told.
FileFiller filler(std::string text, bool fails, int* calls = nullptr) {
  // The text is moved into the lambda, but `calls` is kept as a pointer, so the counter must
  // outlive the filler.
  return [text = std::move(text), fails, calls](const fs::path& temp) -> WorkspaceResult<void> {
    if (calls != nullptr)
      ++*calls;
    // The stream is a temporary object that closes at the end of this statement, so the text has
    // reached the file before the result is returned.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    if (fails)
      return std::unexpected(WorkspaceError::fill_failed());
    return {};
  };
}

// The second write meets a read-only leftover. The filler does not check its stream, so if the
// attribute were still set, the stale text would be renamed into place and the comparison with
// "v2" would catch it.
TEST(WriteFileAtomicWith, StreamedContentEndsReadOnlyWithNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir / "Content/Hero.uasset";
  ASSERT_TRUE(write_file_atomic_with(target, filler("v1", false)));
  write_plain(atomic_temp_path(target), "stale leftover");
  ASSERT_TRUE(common::set_readonly(atomic_temp_path(target), true));
  ASSERT_TRUE(write_file_atomic_with(target, filler("v2", false)));
  EXPECT_EQ(read_text(target), "v2");
  EXPECT_TRUE(readonly(target));
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
}

// The filler writes part of the text before failing, so there is a temporary file to clean up. The
// target is not touched until filling has succeeded.
TEST(WriteFileAtomicWith, AFailedFillLeavesTheOldFileAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir / "a.bin";
  write_plain(target, "old");
  ASSERT_TRUE(common::set_readonly(target, true));
  auto r = write_file_atomic_with(target, filler("half of the ne", true));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kFillFailed);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_TRUE(readonly(target));
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));

  // A filler that reports success without leaving a file replaces nothing.
  auto empty =
      write_file_atomic_with(target, [](const fs::path&) -> WorkspaceResult<void> { return {}; });
  // After a successful fill the temporary path must be a regular file; here nothing is there, so
  // the write ends in an error before the rename.
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(read_text(target), "old");
}

// With a pending list, the rename still happens at once and only the sync of the parent folder
// waits for flush(). The name doubles as the content, so a mix-up between files would show.
TEST(WriteFileAtomicWith, DeferredFolderSyncsLeaveTheSameEndState) {
  testing::TempDir dir;
  PendingFolderSyncs pending;
  for (const char* name : {"a/x.bin", "a/y.bin", "b/z.bin"}) {
    ASSERT_TRUE(write_file_atomic_with(dir / name, filler(name, false), &pending));
    EXPECT_EQ(read_text(dir / name), name);
    EXPECT_TRUE(readonly(dir / name));
  }
  // A folder gone before the flush is passed over.
  fs::permissions(dir / "b/z.bin", fs::perms::owner_write, fs::perm_options::add);
  // flush() cannot open the removed folder and moves on to the next. It also empties the list, so
  // the second call has nothing left to do.
  fs::remove_all(dir / "b");
  pending.flush();
  pending.flush();
  EXPECT_TRUE(fs::exists(dir / "a/x.bin"));
}

// The new content takes the target's place already read-only: were the
// attribute set after the rename, a crash between the two would leave a
// writable file without a snapshot, which every later sync keeps as a local
// edit.
TEST(WriteFileAtomicWith, TheNewContentIsReadOnlyWhenItTakesTheTargetsPlace) {
  for (const bool target_existed : {false, true}) {
    SCOPED_TRACE(target_existed ? "over an old file" : "a new file");
    testing::TempDir dir;
    const fs::path target = dir / "Content/Hero.uasset";
    if (target_existed) {
      write_plain(target, "old");
      ASSERT_TRUE(common::set_readonly(target, true));
    }
    int renames = 0;
    bool readonly_when_renamed = false;
    // Looks at the temporary file just before the real rename, the one moment that tells whether
    // the attribute was set early enough. The end state alone would be the same either way.
    RenameCall rename = [&](const char* from, const char* to) {
      ++renames;
      readonly_when_renamed = readonly(from);
      return ::rename(from, to);
    };
    ASSERT_TRUE(write_file_atomic_with(target, filler("new", false), nullptr, rename));
    // One call shows that the normal path was taken and the old target was not deleted first.
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(readonly_when_renamed);
    EXPECT_EQ(read_text(target), "new");
    EXPECT_TRUE(readonly(target));
  }
}

// A zero count proves that the filler was not started, so no content is fetched for a write that
// cannot succeed.
TEST(WriteFileAtomicWith, FolderAsTargetIsRefusedBeforeDownloading) {
  testing::TempDir dir;
  fs::create_directories(dir / "x/inner");
  int calls = 0;
  auto r = write_file_atomic_with(dir / "x", filler("new", false, &calls));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kIo);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::is_directory(dir / "x/inner"));
  EXPECT_FALSE(fs::exists(dir / "x.qvtmp"));
}

// When the rename is refused even after the old target was deleted, the new
// content is what is left of the file: it must end in place or beside it.
TEST(WriteFileAtomicWith, ARenameRefusedAfterTheTargetWentNeverLosesTheNewContent) {
  // `in_place` tells where the new content must end: at the target, or still under the temporary
  // name.
  struct Case {
    const char* name;
    bool target_existed;
    int refusals;  // renames refused before one succeeds
    bool in_place;
  };
  // A write tries at most three renames: the first, one after deleting the old target, and a last
  // one. So 1000 refusals outlast them all, while 2 refusals let the third succeed.
  const Case cases[] = {
      {"refused for good, old file deleted", true, 1000, false},
      {"refused for good, no old file", false, 1000, false},
      {"placed by the last try", true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path target = dir / "Content/Hero.uasset";
    if (c.target_existed) {
      write_plain(target, "old");
      ASSERT_TRUE(common::set_readonly(target, true));
    }
    // A copy, because the lambda counts it down and the cases are const.
    int refusals = c.refusals;
    RenameCall rename = [&](const char* from, const char* to) {
      if (refusals-- > 0) {
        errno = EACCES;
        return -1;
      }
      return ::rename(from, to);
    };
    auto r = write_file_atomic_with(target, filler("new", false), nullptr, rename);
    // An error is expected even when the last try placed the file, since the first two refusals
    // already decided the result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), WorkspaceError::Kind::kIo);
    if (c.in_place) {
      EXPECT_EQ(read_text(target), "new");
      // After a reported failure the new content is made writable again, because the caller has no
      // record of it as a finished download.
      EXPECT_FALSE(readonly(target));
      EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
    } else {
      EXPECT_EQ(read_text(atomic_temp_path(target)), "new");
    }
  }
}

// Covers both refusals, a link that leaves the workspace and a path that fails validation. The
// shared counter stays at 0 because each check comes before the filler is called.
TEST(WriteServerFileWith, KeepsTheLinkGuardAndDownloadsNothingWhenRefused) {
  testing::TempDir root, outside;
  int calls = 0;
  fs::create_symlink(outside.path(), root / "Linked");
  auto r = write_server_file_with(root.path(), "Linked/sub/evil.txt", filler("x", false, &calls));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("symbolic link leading outside the workspace"),
            std::string::npos);
  EXPECT_FALSE(write_server_file_with(root.path(), "../escape.txt", filler("x", false, &calls)));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(outside / "sub"));

  // The same function with an ordinary path, to show that the guard lets valid writes through and
  // that they end read-only.
  ASSERT_TRUE(write_server_file_with(root.path(), "Content/A.umap", filler("data", false, &calls)));
  EXPECT_EQ(read_text(root / "Content/A.umap"), "data");
  EXPECT_TRUE(readonly(root / "Content/A.umap"));
}

}  // namespace
}  // namespace quarvane::workspace
