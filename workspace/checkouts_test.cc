/*
 * Runs the checkout records against a real temporary directory, checking both the sets that come
 * back and the exact bytes on disk. The fixture makes the metadata folder and offers raw reads and
 * writes of the ws1 file, so a test can plant content that the encoder would not produce. The last
 * test does without the fixture to see what happens when the folder is absent.
 */
#include "workspace/checkouts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

class CheckoutsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / ".quarvane"); }
  fs::path file() const { return checkouts_path(dir_.path(), "ws1"); }
  std::string contents() const { return common::read_file(file()).value(); }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next call reads it.
  void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::vector<fs::path> metadata_entries() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_ / ".quarvane"))
      out.push_back(e.path().filename());
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(CheckoutsTest, PathIsNamedByWorkspaceId) {
  EXPECT_EQ(file(), dir_ / ".quarvane/checkouts_ws1.json");
}

TEST_F(CheckoutsTest, MissingFileReadsEmptyAndFirstUpdateCreatesIt) {
  EXPECT_TRUE(load_checkouts(dir_.path(), "ws1").empty());
  const std::vector<std::string> add = {"Content/A.uasset"};
  update_checkouts(dir_.path(), "ws1", add, {});
  EXPECT_EQ(contents(), "[\"Content/A.uasset\"]");
  // No temporary file left, only the workspace's lock file.
  const std::vector<fs::path> entries = metadata_entries();
  // Compared as a set because directory iteration has no fixed order.
  EXPECT_EQ(std::set<fs::path>(entries.begin(), entries.end()),
            (std::set<fs::path>{"checkouts_ws1.json", "workspace.lock"}));
}

TEST_F(CheckoutsTest, AddRemoveAndDuplicates) {
  const std::vector<std::string> add = {"a", "b\"\\\n\x01", "a", "c"};
  // Here c is both added and removed, and removal wins; absent was not in the set and is ignored.
  const std::vector<std::string> remove = {"c", "absent"};
  update_checkouts(dir_.path(), "ws1", add, remove);
  EXPECT_EQ(load_checkouts(dir_.path(), "ws1"), (CheckedOutSet{"a", "b\"\\\n\x01"}));
  EXPECT_EQ(contents(), "[\"a\",\"b\\\"\\\\\\n\\u0001\"]");

  // An update with nothing to add or remove must keep the stored set, including the escaped
  // characters, through another decode and encode.
  update_checkouts(dir_.path(), "ws1", {}, {});
  EXPECT_EQ(load_checkouts(dir_.path(), "ws1"), (CheckedOutSet{"a", "b\"\\\n\x01"}));
  update_checkouts(dir_.path(), "ws1", {}, {});
  // No ws2 file exists yet, and even an empty update writes one, holding an empty array.
  update_checkouts(dir_.path(), "ws2", {}, {});
  EXPECT_EQ(common::read_file(checkouts_path(dir_.path(), "ws2")).value(), "[]");
  EXPECT_TRUE(load_checkouts(dir_.path(), "ws2").empty());
}

TEST(DecodeCheckouts, ReadingRules) {
  struct Case {
    std::string_view text;
    std::optional<CheckedOutSet> expected;
  } cases[] = {
      {"[]", CheckedOutSet{}},
      {" \r\n\t[ \"a\" , \"a\",\"\\u00e9\" ]\n", CheckedOutSet{"a", "\xC3\xA9"}},
      {"{\"a\":1}", std::nullopt},
      {"5", std::nullopt},
      {"[\"a\", 5]", std::nullopt},
      {"[\"a\"] x", std::nullopt},
      {"[\"a\",]", std::nullopt},
      {"", std::nullopt},
      {"[\"\xff\"]", std::nullopt},
      {"[\"\\udc00\"]", std::nullopt},
      {"[\"a\" \"b\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_checkouts(c.text), c.expected) << c.text;
  }
}

TEST_F(CheckoutsTest, MalformedFileReadsEmptyButIsKeptAside) {
  write("{\"not\": \"a list\"}");
  EXPECT_TRUE(load_checkouts(dir_.path(), "ws1").empty());
  const std::vector<std::string> add = {"x"};
  // The load above left the malformed file in place; this update is what moves it aside and starts
  // from an empty set.
  update_checkouts(dir_.path(), "ws1", add, {});
  EXPECT_EQ(contents(), "[\"x\"]");
  bool kept = false;
  for (const fs::path& name : metadata_entries()) {
    if (name.string().starts_with("checkouts_ws1.json.corrupt-")) {
      kept = common::read_file(dir_ / ".quarvane" / name).value() == "{\"not\": \"a list\"}";
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(CheckoutsTest, AllCheckoutsUniteEveryWorkspaceId) {
  write("[\"a\",\"b\"]");
  auto put = [&](const std::string& name, std::string_view text) {
    std::ofstream(dir_ / ".quarvane" / name, std::ios::binary) << text;
  };
  put("checkouts_other.json", "[\"b\",\"c\"]");
  put("checkouts_broken.json", "{");
  // Neither this name nor the next two may count: the prefix match is case-sensitive, and both the
  // prefix and the .json ending are required.
  put("Checkouts_upper.json", "[\"no\"]");
  put("checkouts_x.json.123.qvtmp", "[\"no\"]");
  put("snapshots.json", "[\"no\"]");
  EXPECT_EQ(load_all_checkouts(dir_.path()), (CheckedOutSet{"a", "b", "c"}));
  // Reading the union leaves every file as it was.
  EXPECT_EQ(common::read_file(dir_ / ".quarvane/checkouts_broken.json").value(), "{");
  EXPECT_TRUE(load_all_checkouts(dir_ / "nowhere").empty());
}

TEST(Checkouts, MissingMetadataFolderCreatesNothing) {
  testing::TempDir dir;
  const std::vector<std::string> add = {"x"};
  // With no metadata folder the update has to give up without creating it, and the caller is not
  // told.
  update_checkouts(dir.path(), "ws1", add, {});
  EXPECT_FALSE(fs::exists(dir / ".quarvane"));
}

}  // namespace
}  // namespace quarvane::workspace
