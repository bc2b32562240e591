/*
 * Checks the upload session file and the changelist store against real files, with a temporary
 * folder for each test that touches the disk. The session tests go from in-memory entries through
 * the saved text and back, and pin that a broken file is reported and kept. The changelist tests
 * cover defaults, file naming and unreadable files, and end with the list edits that need no disk.
 */
#include "desktop/transfer/upload_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "desktop/transfer/changelist_store.h"
#include "json/json.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

common::UtcTime at(std::int64_t seconds, std::int64_t ns = 0) {
  return common::UtcTime(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(ns);
}

// Builds a file whose chunks are named h0, h1 and so on, one per size. The hashes must be made
// before `sizes` is moved away, and the later counts read `f.chunk_sizes` for the same reason.
records::FileUploadState file_with(std::vector<std::uint64_t> sizes,
                                   std::set<std::string> uploaded) {
  records::FileUploadState f;
  f.path = "a.bin";
  for (std::size_t i = 0; i < sizes.size(); ++i)
    f.chunk_hashes.push_back("h" + std::to_string(i));
  f.chunk_sizes = std::move(sizes);
  f.chunk_offsets.assign(f.chunk_sizes.size(), 0);
  f.total_chunks = f.chunk_sizes.size();
  f.uploaded_chunks = std::move(uploaded);
  return f;
}

TEST(UploadSessionTest, UploadedBytesCountsOnlyKnownChunks) {
  EXPECT_EQ(uploaded_bytes({file_with({100, 200, 300}, {"h1"})}), 200u);
  // "stray" matches no chunk of the file, so it adds nothing to 100 + 200 + 300.
  EXPECT_EQ(uploaded_bytes({file_with({100, 200, 300}, {"h0", "h1", "h2", "stray"})}), 600u);
  records::FileUploadState longer = file_with({100, 200}, {"h0", "h1", "h2"});
  longer.chunk_hashes.push_back("h2");  // hashes longer than sizes
  // All three hashes are marked uploaded, but the third has no size, so the sum stops at 100 +
  // 200.
  EXPECT_EQ(uploaded_bytes({longer}), 300u);
}

TEST(UploadSessionTest, SavesPrettyFormAndReadsItBack) {
  testing::TempDir dir;
  UploadSession session = new_upload_session("7", "Add level", at(1700000000));
  // The second A is a repeat, so two entries result, and B is `files[1]` below. The later time
  // with half a second keeps `updated_at` apart from `started_at` and exercises fractions.
  add_upload_paths(session, {"Content/A.uasset", "Content/B.uasset", "Content/A.uasset"},
                   at(1700000001, 500'000'000));
  session.files[1].status = records::FileUploadStatus::failed("disk full");
  ASSERT_TRUE(save_upload_session(session, dir.path()));  // creates .quarvane

  auto text = common::read_file(upload_session_path(dir.path()));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"started_at\": \"2023-11-14T22:13:20Z\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"updated_at\": \"2023-11-14T22:13:21.500Z\""), std::string::npos);
  // Pins the indentation as well as the shape: a failed status is an object holding its reason.
  EXPECT_NE(text->find("\"status\": {\n        \"Failed\": \"disk full\"\n      }"),
            std::string::npos)
      << *text;
  // The quotes are part of the search text, so "id" cannot match inside "repo_id".
  EXPECT_LT(text->find("\"id\""), text->find("\"repo_id\""));

  auto loaded = load_upload_session(dir.path());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, session);
  EXPECT_EQ((*loaded)->files.size(), 2u);

  ASSERT_TRUE(remove_upload_session(dir.path()));
  // The star unwraps the expected, so this checks for an empty optional, meaning no session, and
  // not for an error.
  EXPECT_FALSE(*load_upload_session(dir.path()));
  EXPECT_TRUE(remove_upload_session(dir.path()));  // nothing to remove
}

TEST(UploadSessionTest, BrokenFileIsAnErrorAndStays) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".quarvane");
  // The first text is cut off. The second is valid JSON but lacks `updated_at`, which is a
  // required field; the missing `file_stamps` and commit fields would be allowed.
  for (std::string broken : {"{\"id\": \"x\"",
                             "{\"id\":\"x\",\"repo_id\":\"1\",\"message\":\"m\",\"files\":[],"
                             "\"started_at\":\"2024-01-01T00:00:00Z\"}"}) {
    ASSERT_TRUE(common::replace_file_atomic(upload_session_path(dir.path()), broken, "t.tmp"));
    auto loaded = load_upload_session(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().empty());
    EXPECT_EQ(*common::read_file(upload_session_path(dir.path())), broken);
  }
  // A file that cannot even be looked at is no more "no session" than one
  // that does not decode.
  std::filesystem::remove(upload_session_path(dir.path()));
  // A link to itself makes `status` fail with a loop error and not with "no such file", so the
  // load takes its error branch. The old file has to go first, since a link cannot be created over
  // it.
  std::filesystem::create_symlink("upload-session.json", upload_session_path(dir.path()));
  EXPECT_FALSE(load_upload_session(dir.path()));
}

TEST(ChangelistStoreTest, MissingFileGivesDefaultAndRoundTrips) {
  testing::TempDir dir;
  ChangelistStore store = load_changelist_store(dir.path(), "ws1");
  ASSERT_EQ(store.changelists.size(), 1u);
  EXPECT_EQ(store.version, 1u);
  EXPECT_EQ(store.next_id, 1u);
  EXPECT_EQ(store.changelists[0].name, "Default");
  EXPECT_TRUE(store.changelists[0].created_at.ends_with("+00:00"));

  save_changelist_store(dir.path(), "ws1", store);  // no .quarvane: nothing written
  EXPECT_FALSE(std::filesystem::exists(changelists_path(dir.path(), "ws1")));

  std::filesystem::create_directories(dir.path() / ".quarvane");
  store.version = 7;
  // The files are out of alphabetical order on purpose: the comparison below fails if saving or
  // loading sorts them.
  store.changelists.push_back({3, "Art", "", {"b", "a"}, "2024-01-01T00:00:00+00:00"});
  save_changelist_store(dir.path(), "ws1", store);
  EXPECT_EQ(load_changelist_store(dir.path(), "ws1"), store);
}

TEST(ChangelistStoreTest, TheWorkspaceIdNeverNamesAnotherFolder) {
  testing::TempDir dir;
  // With this folder present, an id used unescaped would resolve through changelists_x/../.. to
  // outside.json in the temporary root, so the check below could really catch it.
  std::filesystem::create_directories(dir.path() / ".quarvane" / "changelists_x");
  const std::string id = "x/../../outside";  // from a workspace's config.toml
  ChangelistStore store = new_changelist_store(common::UtcTime{});
  // Differs from the 1 of a default store, so reading 9 back proves the file was found again under
  // its escaped name.
  store.next_id = 9;
  save_changelist_store(dir.path(), id, store);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.json"));
  // Each slash becomes %2F while the dots stay, which leaves a single file name with no parent
  // steps in it.
  EXPECT_EQ(changelists_path(dir.path(), id),
            dir.path() / ".quarvane" / "changelists_x%2F..%2F..%2Foutside.json");
  EXPECT_EQ(load_changelist_store(dir.path(), id).next_id, 9u);
  EXPECT_EQ(changelists_path(dir.path(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427").filename(),
            "changelists_1b4e28ba-2fa1-11d2-883f-0016d3cca427.json");
}

TEST(ChangelistStoreTest, DefaultInsertedInFrontWhenMissing) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".quarvane");
  ASSERT_TRUE(common::replace_file_atomic(
      changelists_path(dir.path(), "w"),
      R"({"version":1,"next_id":4,"changelists":[{"id":3,"name":"Art","description":"","files":["x"],"created_at":"2024-01-01T00:00:00+00:00"}]})",
      "t.tmp"));
  ChangelistStore store = load_changelist_store(dir.path(), "w");
  ASSERT_EQ(store.changelists.size(), 2u);
  // The added default list has id 0 and takes the front, moving "Art" from index 0 to 1.
  EXPECT_EQ(store.changelists[0].id, 0u);
  EXPECT_EQ(store.changelists[1].name, "Art");
}

TEST(ChangelistStoreTest, UnreadableFileIsSetAsideNotOverwritten) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".quarvane");
  const std::string broken = R"({"version":1,"next_id":2,"changelists":[{"id":1,"name":"Mine")";
  ASSERT_TRUE(common::replace_file_atomic(changelists_path(dir.path(), "w"), broken, "t.tmp"));
  ChangelistStore store = load_changelist_store(dir.path(), "w");
  ASSERT_EQ(store.changelists.size(), 1u);
  // Saves the replacement store under the same name, the step that would destroy the broken text
  // had it not been moved aside.
  save_changelist_store(dir.path(), "w", store);
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / ".quarvane")) {
    if (entry.path().filename().string().starts_with("changelists_w.json.broken-")) {
      EXPECT_EQ(*common::read_file(entry.path()), broken);
      ++kept;
    }
  }
  // Exactly one copy with the original bytes must remain after the load and save.
  EXPECT_EQ(kept, 1);

  // One that cannot be looked at is left alone, and the stand-in is never saved over it.
  const auto loop = changelists_path(dir.path(), "loop");
  std::filesystem::create_symlink(loop.filename(), loop);
  save_changelist_store(dir.path(), "loop", load_changelist_store(dir.path(), "loop"));
  // `is_symlink` does not follow the link, so it tells the untouched loop from a regular file put
  // in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(loop));
}

TEST(ChangelistStoreTest, PruneAndFilter) {
  std::vector<records::Changelist> lists = {{0, "Default", "", {"a", "b", "c"}, ""},
                                            {2, "Art", "", {"b", "d"}, ""}};
  // Pruning takes the named paths out of every list: b and d go, leaving a and c in the first.
  // "Art" ends up empty but stays.
  prune_changelists(lists, {"b", "d"});
  EXPECT_EQ(lists[0].files, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(lists[1].files.empty());
  // c is already listed and is not added again, while e and f are appended. The second e is
  // appended too, since repeats within the new paths are kept, and a stays although it is not
  // among them.
  changelist_paths_filter(lists, {"c", "e", "f", "e"});
  EXPECT_EQ(lists[0].files, (std::vector<std::string>{"a", "c", "e", "f", "e"}));

  std::vector<records::Changelist> no_default = {{2, "Art", "", {}, ""}};
  // Without a default list the path is dropped; "Art" does not take it instead.
  changelist_paths_filter(no_default, {"x"});
  EXPECT_TRUE(no_default[0].files.empty());
}

}  // namespace
}  // namespace quarvane::desktop
