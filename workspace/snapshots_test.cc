/*
 * Checks how the size, write time and revision of workspace files are recorded in a JSON file and
 * read back. Most tests work in a temporary folder: they place raw JSON or real files there,
 * collect updates and removals in a change set, save it, and then compare the raw bytes or the
 * reloaded map. Decoding, encoding and the conversion of file times are tested on plain strings
 * and numbers. Since written JSON is compared byte for byte, a change of member order or spacing
 * fails here even if the data still loads.
 */
#include "workspace/snapshots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

class SnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / ".quarvane"); }
  const fs::path& root() const { return dir_.path(); }
  std::string contents() const { return common::read_file(snapshots_path(root())).value(); }
  void write_snapshots(std::string_view text) const {
    std::ofstream(snapshots_path(root()), std::ios::binary) << text;
  }
  // A workspace file with a chosen size and last-write time (ms since 1970).
  void make_file(const std::string& path, std::size_t size, std::int64_t mtime_ms) const {
    const fs::path local = root() / path;
    fs::create_directories(local.parent_path());
    std::ofstream(local, std::ios::binary) << std::string(size, 'x');
    struct timespec times[2];
    // The split needs a time that is not negative: -1 ms would leave a negative tv_nsec, which
    // utimensat refuses.
    times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
    // The added 123,456 ns are less than a millisecond and must vanish from the record.
    // 1700000000123 becomes 1700000000 s and 123,123,456 ns, and the tests still expect
    // 1700000000123.
    times[0].tv_nsec = times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000 + 123'456;
    // A failed ASSERT_EQ leaves only this helper; the calling test runs on, already marked as
    // failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
};

TEST_F(SnapshotsTest, FirstSaveWritesOneCompactEntry) {
  // Before the first save there is no file, which loads as an empty map and not as an error.
  EXPECT_TRUE(load_snapshots(root()).files.empty());
  make_file("Content/A.uasset", 5, 1700000000123);
  SnapshotChangeSet changes;
  // Size and time come from the file on disk, so it has to exist before this call; only the
  // revision is passed in.
  record_snapshot(changes, root(), "Content/A.uasset", 7);
  save_snapshots(root(), changes);
  EXPECT_EQ(contents(),
            "{\"files\":{\"Content/A.uasset\":{\"size\":5,\"mtime_ms\":1700000000123,"
            "\"revision\":7}}}");
  EXPECT_EQ(load_snapshots(root()).files.at("Content/A.uasset"),
            (FileSnapshot{5, 1700000000123, 7}));
}

TEST_F(SnapshotsTest, UpdateWithoutRevisionKeepsTheStoredOne) {
  write_snapshots("{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"revision\":12}}}");
  make_file("a", 3, 4000);
  make_file("b", 6, 5000);
  SnapshotChangeSet changes;
  // Revision 0 stands for "none given". The save fills in the stored 12 for "a", while "b" has no
  // earlier entry to take one from and keeps 0. Size and time are replaced either way.
  record_snapshot(changes, root(), "a", 0);
  record_snapshot(changes, root(), "b", 0);
  save_snapshots(root(), changes);
  auto files = load_snapshots(root()).files;
  EXPECT_EQ(files.at("a"), (FileSnapshot{3, 4000, 12}));
  EXPECT_EQ(files.at("b"), (FileSnapshot{6, 5000, 0}));
}

// A path is either updated or removed, never both, and the later call decides. Without that rule
// the outcome of a save would depend on which part it applied first.
TEST_F(SnapshotsTest, ChangeSetKeepsAPathInOnePart) {
  SnapshotChangeSet changes;
  changes.update("a", FileSnapshot{1, 1, 1});
  changes.remove("a");
  EXPECT_TRUE(changes.updates().empty());
  EXPECT_EQ(changes.removals().count("a"), 1u);
  // A file that is not there records nothing and leaves the removal in place.
  record_snapshot(changes, root(), "a", 3);
  EXPECT_EQ(changes.removals().count("a"), 1u);
  EXPECT_TRUE(changes.updates().empty());
  changes.update("a", FileSnapshot{1, 1, 1});
  EXPECT_TRUE(changes.removals().empty());
}

TEST_F(SnapshotsTest, RemovalsAndEmptyChangeSets) {
  const std::string original = "{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"revision\":3}}}";
  write_snapshots(original);
  // The contents alone would not reveal a rewrite with the same bytes; the unchanged write time
  // shows that empty changes leave the file alone.
  const auto before = fs::last_write_time(snapshots_path(root()));
  save_snapshots(root(), SnapshotChangeSet{});
  remove_snapshots(root(), {});
  EXPECT_EQ(contents(), original);
  EXPECT_EQ(fs::last_write_time(snapshots_path(root())), before);

  write_snapshots(
      " { \"files\" : { \"a\" : { \"size\" : 1 , \"mtime_ms\" : 2 , \"revision\" : 3 } } } ");
  const std::vector<std::string> absent = {"zzz"};
  // Removing an unknown path still rewrites the file: the blanks of the text above are gone and
  // the compact form is back, with "a" intact.
  remove_snapshots(root(), absent);
  EXPECT_EQ(contents(), original);
  // Naming a path twice is harmless, and removing the last entry leaves an empty "files" object,
  // which still decodes.
  const std::vector<std::string> present = {"a", "a"};
  remove_snapshots(root(), present);
  EXPECT_EQ(contents(), "{\"files\":{}}");
}

TEST(FileTimeToMtimeMs, EpochAndBefore) {
  EXPECT_EQ(file_time_to_mtime_ms(116'444'736'000'000'000ULL), 0);
  // The input counts steps of 100 ns. 19,999 of them past the zero point are 1.9999 ms and give 1,
  // so the remainder is cut off, not rounded.
  EXPECT_EQ(file_time_to_mtime_ms(116'444'736'000'019'999ULL), 1);
  // Times before the zero point are clamped to 0 and do not turn negative.
  EXPECT_EQ(file_time_to_mtime_ms(1), 0);
}

TEST_F(SnapshotsTest, FileBefore1970RecordsZero) {
  make_file("old", 1, 0);
  // One day before 1970. It is set after make_file, since writing the file would give it a new
  // time; the record must hold 0, not -86,400,000.
  struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "old").c_str(), times, 0), 0);
  SnapshotChangeSet changes;
  record_snapshot(changes, root(), "old", 1);
  EXPECT_EQ(changes.updates().at("old").mtime_ms, 0);
}

TEST(DecodeSnapshots, ReadingRules) {
  using Files = std::map<std::string, FileSnapshot>;
  // Other members are passed over whatever they hold, however deep.
  const std::string deep_other =
      "{\"x\":" + std::string(300, '[') + std::string(300, ']') + ",\"files\":{}}";
  // An expected nullopt means the whole text is refused, even if just one entry is bad. An entry
  // is an object or an array in the order size, mtime_ms, revision, and the revision may be left
  // out and is then 0. A path given twice is accepted, but "files" or "size" given twice is not.
  // Numbers must be integers within their type: 18446744073709551615 is the largest size, and one
  // more is refused.
  struct Case {
    std::string_view text;
    std::optional<Files> expected;
  } cases[] = {
      {"{\"files\":{}}", Files{}},
      {"{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":-2}}}", Files{{"a", {1, -2, 0}}}},
      {"{\"x\":[1,{\"y\":null}],\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"other\":\"z\"}}}",
       Files{{"a", {1, 2, 0}}}},
      {"{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2},\"a\":{\"size\":9,\"mtime_ms\":9}}}",
       Files{{"a", {9, 9, 0}}}},
      {"{\"files\":{\"a\":[1,2,3]}}", Files{{"a", {1, 2, 3}}}},
      {"[{\"a\":[1,2]}]", Files{{"a", {1, 2, 0}}}},
      {"{\"files\":{\"a\":{\"size\":18446744073709551615,\"mtime_ms\":9223372036854775807,"
       "\"revision\":-2147483648}}}",
       Files{{"a", {18446744073709551615ULL, 9223372036854775807LL, -2147483647 - 1}}}},
      {deep_other, Files{}},
      // "-0" is an integer, zero, and no fraction or exponent.
      {"{\"files\":{\"a\":{\"size\":-0,\"mtime_ms\":-0}}}", Files{{"a", {0, 0, 0}}}},
      // Unreadable:
      {"not json", std::nullopt},
      {"{}", std::nullopt},
      {"{\"files\":{},\"files\":{}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":1}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":1,\"size\":1,\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":-1,\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":18446744073709551616,\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":1.0,\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":1e2,\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":\"1\",\"mtime_ms\":2}}}", std::nullopt},
      {"{\"files\":{\"a\":{\"size\":1,\"mtime_ms\":2,\"revision\":2147483648}}}", std::nullopt},
      {"{\"files\":{\"a\":[1]}}", std::nullopt},
      {"{\"files\":{\"a\":[1,2,3,4]}}", std::nullopt},
      {"[{\"a\":[1,2]},1]", std::nullopt},
      {"{\"files\":{}} {}", std::nullopt},
      {"{\"files\":{\"\\ud800\":[1,2]}}", std::nullopt},
      {"{\"files\":{\"\xC3\":[1,2]}}", std::nullopt},
      {"{\"files\":{\"a\":[1,2]},}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode_snapshots(c.text);
    // ASSERT ends the test at the first text where only one side has a value, before *c.expected
    // could be read from an empty optional.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(decoded->files, *c.expected) << c.text;
    }
    // The visit refuses what the decoder refuses, and hands on, the later of
    // a path given twice last, what it keeps.
    Files visited;
    const bool read = visit_snapshots(c.text, [&](std::string_view path, const FileSnapshot& s) {
      // Overwriting matters for the text with "a" twice: a plain insert would keep {1, 2, 0} where
      // {9, 9, 0} is expected.
      visited.insert_or_assign(std::string(path), s);
    });
    ASSERT_EQ(read, c.expected.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(visited, *c.expected) << c.text;
    }
  }
}

TEST_F(SnapshotsTest, LoadKeepsOnlyTheWantedPaths) {
  write_snapshots("{\"files\":{\"a\":[1,2,3],\"b\":[4,5,6],\"c\":[7,8,9],\"a\":[1,2,4]}}");
  const auto wanted = [](std::string_view path) {
    return path != "b";
  };
  // The filter drops "b", and of the two entries for "a" the later one, [1,2,4], stands.
  EXPECT_EQ(load_snapshots(root(), wanted).files,
            (std::map<std::string, FileSnapshot>{{"a", {1, 2, 4}}, {"c", {7, 8, 9}}}));

  // A file that breaks the rules past the wanted entries keeps none of them.
  write_snapshots("{\"files\":{\"a\":[1,2,3],\"b\":[1]}}");
  EXPECT_TRUE(load_snapshots(root(), wanted).files.empty());
  std::size_t handed_on = 0;
  EXPECT_FALSE(
      visit_snapshot_file(root(), [&](std::string_view, const FileSnapshot&) { ++handed_on; }));
  // The visitor receives entries while the text is still being read: "a" was handed on before "b"
  // failed. A caller must therefore discard what it gathered when the visit returns false.
  EXPECT_EQ(handed_on, 1u);

  fs::remove(snapshots_path(root()));
  // A missing file counts as a successful visit of nothing, unlike a malformed one.
  EXPECT_TRUE(visit_snapshot_file(root(), [](std::string_view, const FileSnapshot&) {
    ADD_FAILURE() << "a missing file hands nothing on";
  }));
}

TEST(EncodeSnapshots, EscapesAndRoundTrips) {
  FileSnapshots snapshots;
  snapshots.files["Ma\"ps/\\\t\x1f\xC3\xA9"] = {1, -5, -1};
  const std::string text = encode_snapshots(snapshots);
  EXPECT_EQ(text,
            "{\"files\":{\"Ma\\\"ps/\\\\\\t\\u001f\xC3\xA9\":{\"size\":1,\"mtime_ms\":-5,"
            "\"revision\":-1}}}");
  EXPECT_EQ(decode_snapshots(text), snapshots);
}

TEST_F(SnapshotsTest, MalformedFileIsKeptAsideNotOverwritten) {
  write_snapshots("{\"files\":{\"a\":{\"size\":1}}}");
  EXPECT_TRUE(load_snapshots(root()).files.empty());
  SnapshotChangeSet changes;
  changes.update("b", FileSnapshot{1, 2, 3});
  save_snapshots(root(), changes);
  // The unreadable text offers nothing to merge with, so the new file holds "b" alone.
  EXPECT_EQ(load_snapshots(root()).files.size(), 1u);
  int kept = 0;
  for (auto& e : fs::directory_iterator(root() / ".quarvane")) {
    if (e.path().filename().string().starts_with("snapshots.json.corrupt-")) {
      EXPECT_EQ(common::read_file(e.path()).value(), "{\"files\":{\"a\":{\"size\":1}}}");
      ++kept;
    }
  }
  // Loading and saving both met the malformed file, yet exactly one copy may remain, with its
  // bytes unchanged.
  EXPECT_EQ(kept, 1);
}

// Uses its own TempDir instead of the fixture, whose SetUp would create the very folder that must
// be absent.
TEST(Snapshots, MissingMetadataFolderCreatesNothing) {
  testing::TempDir dir;
  SnapshotChangeSet changes;
  changes.update("b", FileSnapshot{1, 2, 3});
  save_snapshots(dir.path(), changes);
  EXPECT_FALSE(fs::exists(dir / ".quarvane"));
}

}  // namespace
}  // namespace quarvane::workspace
