// download_build and list_packaged_configs through the dispatcher, and the
// verified download's rules, against builds and sets planted verbatim.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "desktop/builds/builds_test_support.h"
#include "desktop/builds/verified_download.h"

namespace quarvane::desktop {
namespace {

using ojson = nlohmann::ordered_json;

// Runs the commands against a test server that serves planted builds. Downloads land under dest_,
// sink_ records the progress events, and mover_ lets a test make the rename of a chosen file name
// fail.
class BuildDownloadTest : public BuildsCommandsTest {
 protected:
  void SetUp() override {
    BuildsCommandsTest::SetUp();
    dest_ = folders_.path() / "downloads";
    std::filesystem::create_directories(dest_);
  }
  // Plants a build whose manifest lists `files` ({path, hash, size}) and
  // serves `contents` by path; answers its id.
  std::int64_t plant(const nlohmann::json& manifest, const nlohmann::json& contents) {
    return control(
        "/__test/builds/plant",
        {{"repo_id", repo_number()}, {"manifest", manifest}, {"contents", contents}})["id"];
  }
  // Hash and size come from the same bytes, so an entry is true to its content unless a test
  // plants other bytes or edits the entry afterwards.
  static nlohmann::json entry(const std::string& path, const std::string& bytes) {
    return {{"path", path}, {"hash", hash_of(bytes)}, {"size", bytes.size()}};
  }
  BuildsAnswer download(std::int64_t build, const std::string& subfolder = "Game 1.0") {
    return call("download_build", {{"repoId", repo_number()},
                                   {"buildId", build},
                                   {"destDir", dest_.string()},
                                   {"subfolder", subfolder}});
  }
  // Names under the download folder that are temporaries.
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest_)) {
      // Looks for the marker anywhere in the name and in every subfolder, since a temporary may
      // lie beside its target deep in the build.
      if (e.path().filename().string().find(".qvpart") != std::string::npos)
        out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const RecordedEvent& e : sink_->events())
      out.push_back(e.payload["phase"]);
    return out;
  }
  std::filesystem::path dest_;
};

TEST_F(BuildDownloadTest, FetchesEveryFileAndARerunFetchesNothing) {
  // The empty file matters: the check for a file in place asks for a regular file before it
  // compares lengths, so a missing file of size 0 is still fetched and created.
  const std::int64_t build = plant(
      {{"files",
        {entry("Game.exe", "exe"), entry("Data/a b.pak", "pak bytes"), entry("empty.txt", "")}},
       {"version", "1.0"}},
      {{"Game.exe", "exe"}, {"Data/a b.pak", "pak bytes"}, {"empty.txt", ""}});
  (void)requests();
  BuildsAnswer answer = download(build);
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  const auto root = std::filesystem::canonical(dest_ / "Game 1.0");
  EXPECT_EQ(answer.body, root.string());
  EXPECT_EQ(slurp(root / "Data/a b.pak"), "pak bytes");
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(root / "empty.txt"), 0u);
  EXPECT_TRUE(temporaries().empty());
  bool encoded = false;
  // The path travels as one query value, so its slash must arrive as %2F and its space as %20.
  for (const auto& r : only(requests(), "/file"))
    encoded = encoded || r["target"].get<std::string>().ends_with("path=Data%2Fa%20b.pak");
  EXPECT_TRUE(encoded);
  // Three files are below kParallelFrom (16), so they are fetched one at a time and the events
  // have a fixed order. Each file is announced once; the 12 bytes never reach the 8 MiB step that
  // would add further "downloading" events.
  EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "downloading", "downloading",
                                                "downloading", "done"}));
  // The closing event carries the file count as its index, one past the last file's index of 2.
  EXPECT_EQ(sink_->events().back().payload["current_file_index"], 3);

  // A fresh sink leaves out the first run's events, and the dispatcher is rebuilt so that its
  // commands report to the new one.
  sink_ = std::make_shared<RecordingSink>();
  rebuild_dispatcher();
  ASSERT_TRUE(download(build).ok);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["path"].get<std::string>().ends_with("/manifest"));
  EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "done"}));
  // Files found in place count as processed too: 3 + 9 + 0 bytes, so a rerun ends with both
  // figures equal.
  EXPECT_EQ(sink_->events().back().payload["bytes_processed"], 12);
  EXPECT_EQ(sink_->events().back().payload["total_bytes"], 12);
}

TEST_F(BuildDownloadTest, ASecondDownloadIsRefusedAndACancelledOneResumes) {
  const std::int64_t build = plant(
      {{"files", {entry("a.bin", "first"), entry("b.bin", "second"), entry("c.bin", "third")}}},
      {{"a.bin", "first"}, {"b.bin", "second"}, {"c.bin", "third"}});
  std::string second_error;
  // Index 1 is b.bin, announced just before its fetch, so a.bin has been taken in by then. The
  // nested download is turned away at the running flag, before it could reset the cancel flag or
  // clear the running flag of the first.
  sink_->on_event([&](const RecordedEvent& e) {
    if (e.payload["phase"] == "downloading" && e.payload["current_file_index"] == 1) {
      second_error = error_of(download(build));
      ASSERT_TRUE(call("cancel_download_build").ok);
    }
  });
  BuildsAnswer first = download(build);
  // The handler has to go before the rerun, which announces b.bin at index 1 again and would be
  // cancelled the same way.
  sink_->on_event(nullptr);
  EXPECT_EQ(second_error, "Server error: A build download is already in progress");
  EXPECT_EQ(error_of(first), "Server error: Download cancelled by user");
  const auto root = dest_ / "Game 1.0";
  // a.bin was fetched but perhaps not yet renamed when the cancel came; stop() places whatever was
  // taken in before it answers.
  EXPECT_EQ(slurp(root / "a.bin"), "first");
  EXPECT_FALSE(std::filesystem::exists(root / "b.bin"));
  EXPECT_TRUE(temporaries().empty());

  (void)requests();
  ASSERT_TRUE(download(build).ok);
  std::vector<std::string> fetched;
  for (const auto& r : only(requests(), "/file")) {
    std::string target = r["target"];
    // Skips the five characters of "path=" to leave just the file's path.
    fetched.push_back(target.substr(target.find("path=") + 5));
  }
  // a.bin is missing from the list because its size and hash already match on disk; only the two
  // files after it are requested.
  EXPECT_EQ(fetched, (std::vector<std::string>{"b.bin", "c.bin"}));
  EXPECT_EQ(slurp(root / "c.bin"), "third");
}

TEST_F(BuildDownloadTest, ManifestAndPathRefusals) {
  struct Case {
    const char* name;
    nlohmann::json manifest;
    nlohmann::json contents;
    std::string error;  // "" for success
  };
  // A manifest without "files" is decoded from the text null and so refused as invalid, while an
  // empty array decodes and is refused for having no files. A negative size is taken as 0: with -5
  // an empty body passes, and a single byte is already too many (1 > 0).
  const std::vector<Case> cases = {
      {"empty files",
       {{"files", nlohmann::json::array()}},
       {},
       "Server error: Build manifest has no files"},
      {"no files", {{"version", "1"}}, {}, "Server error: Invalid build manifest: "},
      {"fractional size",
       {{"files", {{{"path", "a"}, {"hash", hash_of("")}, {"size", 1.5}}}}},
       {},
       "Server error: Invalid build manifest: "},
      {"traversal",
       {{"files", {entry("../escape.txt", "x")}}},
       {{"../escape.txt", "x"}},
       "Invalid path: path traversal not allowed: ../escape.txt"},
      {"absolute",
       {{"files", {entry("/tmp/abs.txt", "x")}}},
       {{"/tmp/abs.txt", "x"}},
       "Invalid path: absolute path not allowed: /tmp/abs.txt"},
      {"negative size, empty body",
       {{"files", {{{"path", "neg"}, {"hash", hash_of("")}, {"size", -5}}}}},
       {{"neg", ""}},
       ""},
      {"negative size, a byte",
       {{"files", {{{"path", "neg2"}, {"hash", hash_of("x")}, {"size", -5}}}}},
       {{"neg2", "x"}},
       "Server error: Build file neg2 exceeds its manifest size (1 > 0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildsAnswer answer = download(plant(c.manifest, c.contents), "sub");
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body.dump();
      EXPECT_TRUE(std::filesystem::is_directory(dest_ / "sub"));
      // The next case uses "sub" again. Were it still there, that download would not have made it,
      // so it would not remove it on failure and the check below would fail.
      std::filesystem::remove_all(dest_ / "sub");
    } else {
      // Compares only the beginning, so the decoder's own wording after "Invalid build manifest: "
      // is left open.
      EXPECT_TRUE(error_of(answer).starts_with(c.error)) << error_of(answer);
      // The folder the download made for the build went with it.
      EXPECT_FALSE(std::filesystem::exists(dest_ / "sub"));
    }
    EXPECT_TRUE(temporaries().empty());
  }
  // This is where "../escape.txt" would have landed, one level above the install folder "sub".
  EXPECT_FALSE(std::filesystem::exists(dest_ / "escape.txt"));
  put(dest_ / "plain-file", "x");
  // Build 1 need not exist: the destination is checked before the manifest is requested, and a
  // plain file is no folder.
  EXPECT_EQ(error_of(call("download_build", {{"repoId", repo_number()},
                                             {"buildId", 1},
                                             {"destDir", (dest_ / "plain-file").string()},
                                             {"subfolder", "x"}})),
            "File error: Destination folder does not exist: " + (dest_ / "plain-file").string());
}

TEST_F(BuildDownloadTest, VerifiedDownloadRules) {
  struct Case {
    const char* name;
    nlohmann::json file;  // the manifest entry
    // With none, the path is left out of the planted contents and the server answers 404.
    std::optional<std::string> served;
    std::string faults;  // a fault plan for the file route, or ""
    std::string old;     // already at the destination, or ""
    bool fail_rename = false;
    std::string error;  // "" for success
  };
  // The same digest in capitals. A build's hash is compared as text, so this must be refused
  // although the bytes are right; editor binaries are treated differently, as a later test shows.
  const std::string abc_upper = [] {
    std::string h = common::sha256_hex(std::string_view("abc"));
    for (char& c : h)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }();
  // Only a body longer than its entry meets the size rule (3 > 2). A shorter one gets as far as
  // the hash and fails there: "abc" against the hash of "abcd". The old "xyz" has the right length
  // of 3, so only its hash shows that it must be replaced.
  const std::vector<Case> cases = {
      {"one byte too many",
       {{"path", "f"}, {"hash", hash_of("abc")}, {"size", 2}},
       "abc",
       "",
       "",
       false,
       "Server error: Build file f exceeds its manifest size (3 > 2 bytes)"},
      {"not found", entry("f", "abc"), std::nullopt, "", "", false,
       "Server error: HTTP 404 Not Found"},
      {"upper-case hash",
       {{"path", "f"}, {"hash", abc_upper}, {"size", 3}},
       "abc",
       "",
       "",
       false,
       "Server error: Integrity check failed for f: expected " + abc_upper + ", got " +
           hash_of("abc")},
      {"other content, same size, replaced", entry("f", "abc"), "abc", "", "xyz", false, ""},
      {"shorter body", entry("f", "abcd"), "abc", "", "", false,
       "Server error: Integrity check failed for f: expected " + hash_of("abcd") + ", got " +
           hash_of("abc")},
      {"failed rename keeps the old file", entry("f", "abc"), "abc", "", "old", true,
       "File error: finalize "},
      // Half the body (one byte), then nothing until the connection closes.
      {"stall", entry("f", "ss"), "ss",
       R"({"rules": [{"route": "GET /api/builds/*/*/file", "fault": "stall", "stall_ms": 4000}]})",
       "", false, "Network error: download stalled (no data for 120s): f"},
  };
  // One second is well under the planned stall of 4000 ms, so the limit ends the fetch before the
  // server does. The commands hold their own copy of the services, so the limit must be set before
  // the dispatcher is rebuilt.
  services_.stall_limit = std::chrono::seconds(1);
  rebuild_dispatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = dest_ / "v";
    // A file left by the case before could match this case's entry and be skipped instead of
    // fetched.
    std::filesystem::remove_all(root);
    if (!c.old.empty())
      put(root / "f", c.old);
    nlohmann::json contents = nlohmann::json::object();
    if (c.served)
      contents["f"] = *c.served;
    const std::int64_t build = plant({{"files", {c.file}}}, contents);
    if (!c.faults.empty())
      faults(c.faults);
    {
      std::scoped_lock lock(mover_->mu);
      mover_->fail_other.clear();
      if (c.fail_rename)
        mover_->fail_other.insert("f");
    }
    BuildsAnswer answer = download(build, "v");
    // Removed before the checks, so that a stall planned for this case cannot reach the next one.
    ASSERT_TRUE(ana_->request<json::JsonValue>("DELETE", "/__test/faults"));
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body.dump();
      EXPECT_EQ(slurp(root / "f"), *c.served);
    } else {
      EXPECT_TRUE(error_of(answer).starts_with(c.error)) << error_of(answer);
      if (c.old.empty()) {
        EXPECT_FALSE(std::filesystem::exists(root / "f"));
      } else {
        // The new bytes go to a temporary first, so a refused rename leaves the old content whole.
        EXPECT_EQ(slurp(root / "f"), c.old);
      }
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

// A download that fails takes the folders it made, and left empty, with it.
TEST_F(BuildDownloadTest, ARefusedDownloadLeavesNoFolderItMade) {
  auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest_))
      out.push_back(std::filesystem::relative(e.path(), dest_).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  // Not a build of the repository: the manifest is refused.
  const std::int64_t unknown = 987654;
  // The name has two levels, and both are made before the manifest is asked for. Both must go
  // again, which leaves the download folder empty.
  EXPECT_TRUE(
      error_of(download(unknown, "Games/Shooter v1.0 Development")).starts_with("Server error"));
  EXPECT_EQ(entries(), std::vector<std::string>{});

  // A folder that was there before stays, empty or not.
  std::filesystem::create_directories(dest_ / "Games/Old");
  // Games/Old is empty as well, but this download did not make it; only "New v2" is removed.
  EXPECT_FALSE(download(unknown, "Games/Old/New v2").ok);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Games", "Games/Old"}));

  // A file placed before the failure keeps its folders (a rerun resumes from
  // it); the folders made for the files after it go.
  const std::int64_t half =
      plant({{"files", {entry("Bin/Game.exe", "exe"), entry("Data/Paks/a.pak", "pak")}}},
            {{"Bin/Game.exe", "exe"}});
  // a.pak is listed but not served. Its folders Data/Paks are made before its fetch starts, so
  // they are there, empty, when the 404 comes back.
  EXPECT_FALSE(download(half, "Games/Half").ok);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Games", "Games/Half", "Games/Half/Bin",
                                                 "Games/Half/Bin/Game.exe", "Games/Old"}));
}

// Files are placed in batches; however a download ends, what came before
// the failing file is in place and nothing after it, as if each file had
// been placed before the next was fetched. 300 files span several batches.
TEST_F(BuildDownloadTest, AFailureLeavesTheFilesBeforeItInPlaceAndNoneAfter) {
  struct Case {
    const char* name;
    // Index of the one file that goes wrong; the files below it must be in place afterwards, this
    // one and those above it must not.
    std::size_t failing;
    enum { kRename, kNotServed, kWrongHash } how;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"first file not served", 0, Case::kNotServed, "Server error: HTTP 404 Not Found"},
      {"rename in the second batch", 130, Case::kRename, "File error: finalize "},
      {"wrong hash in the third batch", 260, Case::kWrongHash,
       "Server error: Integrity check failed for d1/f260"},
      {"rename of the last file", 299, Case::kRename, "File error: finalize "},
  };
  constexpr std::size_t kFiles = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = dest_ / "batch";
    std::filesystem::remove_all(root);
    nlohmann::json listed = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::object();
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::string bytes = "content of " + name;
      // Spreads the files over the folders d0 to d6. Since 260 % 7 is 1, file 260 is the "d1/f260"
      // named in the expected error.
      listed.push_back(entry("d" + std::to_string(i % 7) + "/" + name, bytes));
      // Drops the first byte and adds one at the end, so the length still fits the entry and the
      // hash alone gives the file away.
      if (i == c.failing && c.how == Case::kWrongHash)
        contents[listed.back()["path"].get<std::string>()] = bytes.substr(1) + "?";
      else if (i != c.failing || c.how != Case::kNotServed)
        contents[listed.back()["path"].get<std::string>()] = bytes;
    }
    {
      std::scoped_lock lock(mover_->mu);
      mover_->fail_other.clear();
      // The mover is told the bare file name, without its folder.
      if (c.how == Case::kRename)
        mover_->fail_other.insert("f" + std::to_string(c.failing));
    }
    BuildsAnswer answer = download(plant({{"files", listed}}, contents), "batch");
    {
      std::scoped_lock lock(mover_->mu);
      mover_->fail_other.clear();
    }
    EXPECT_TRUE(error_of(answer).starts_with(c.error)) << error_of(answer);
    // With 300 files the streams run up to 64 files ahead, so some beyond the failing one may
    // already be fetched when its failure is taken in. They must be dropped, not placed.
    for (std::size_t i = 0; i < kFiles; ++i) {
      const auto file = root / listed[i]["path"].get<std::string>();
      if (i < c.failing) {
        EXPECT_EQ(slurp(file), "content of f" + std::to_string(i));
      } else {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
      }
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

// A large body is hashed and written beside its receiving; it keeps every
// rule of a small one.
TEST_F(BuildDownloadTest, ALargeFileKeepsTheRulesOfASmallOne) {
  // 9 MiB is more than the 8 MiB progress step, so bytes are also reported while the file is
  // arriving.
  std::string large(9u << 20, '\0');
  // The letters shift by one every 4099 bytes, so blocks written or hashed in the wrong order
  // would not give the same hash.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  std::string changed = large;
  // Changing just the last byte shows that the hash covers the body to its very end; the length
  // stays the same.
  changed.back() = changed.back() == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    nlohmann::json file;
    const std::string* served;
    bool cancel_midway = false;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"whole", entry("big.pak", large), &large, false, ""},
      {"one byte too many",
       {{"path", "big.pak"}, {"hash", hash_of(large)}, {"size", large.size() - 1}},
       &large,
       false,
       "Server error: Build file big.pak exceeds its manifest size (" +
           std::to_string(large.size()) + " > " + std::to_string(large.size() - 1) + " bytes)"},
      {"last byte changed", entry("big.pak", large), &changed, false,
       "Server error: Integrity check failed for big.pak: expected " + hash_of(large) + ", got " +
           hash_of(changed)},
      {"cancelled midway", entry("big.pak", large), &large, true,
       "Server error: Download cancelled by user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = dest_ / "large";
    std::filesystem::remove_all(root);
    sink_ = std::make_shared<RecordingSink>();
    rebuild_dispatcher();
    bool midway = false;
    if (c.cancel_midway) {
      sink_->on_event([&](const RecordedEvent& e) {
        // small.txt is announced with 0 bytes and is too small to reach a progress step, so the
        // first event with bytes counted belongs to big.pak. By then small.txt has been taken in,
        // which is why it is in place even in the cancelled case.
        if (e.payload["phase"] == "downloading" && e.payload["bytes_processed"] > 0) {
          midway = true;
          ASSERT_TRUE(call("cancel_download_build").ok);
        }
      });
    }
    BuildsAnswer answer = download(plant({{"files", {entry("small.txt", "small"), c.file}}},
                                         {{"small.txt", "small"}, {"big.pak", *c.served}}),
                                   "large");
    sink_->on_event(nullptr);
    // Makes sure the cancel really came from the handler, and that the handler was not set in the
    // other cases.
    EXPECT_EQ(midway, c.cancel_midway);
    EXPECT_EQ(slurp(root / "small.txt"), "small");
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body.dump();
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
      EXPECT_TRUE(slurp(root / "big.pak") == large);
    } else {
      EXPECT_EQ(error_of(answer), c.error);
      EXPECT_FALSE(std::filesystem::exists(root / "big.pak"));
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

// A file waiting for its rename is placed before an entry that names it or
// a folder through it, so that entry sees it as a download one file at a
// time would.
TEST_F(BuildDownloadTest, AFileNamedTwiceOrInsideAnEarlierFileSeesWhatCameBefore) {
  struct Case {
    const char* name;
    nlohmann::json files;
    nlohmann::json contents;
    std::string error;  // "" for success
    std::string path;   // checked after the download
    std::string bytes;  // its content then
  };
  // Both second entries are marked as waiting: one has the path of an earlier file, the other has
  // that file as its parent. The first file is therefore renamed into place before they are handed
  // out. The repeated x.txt is then found matching, and the folder for "d/e" cannot be made
  // because d is a file.
  const std::vector<Case> cases = {
      {"named twice with the same content, fetched once",
       {entry("x.txt", "same"), entry("x.txt", "same")},
       {{"x.txt", "same"}},
       "",
       "x.txt",
       "same"},
      {"a file inside an earlier file",
       {entry("d", "file"), entry("d/e", "inner")},
       {{"d", "file"}, {"d/e", "inner"}},
       "File error: create dir ",
       "d",
       "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = dest_ / "twice";
    std::filesystem::remove_all(root);
    (void)requests();
    BuildsAnswer answer = download(plant({{"files", c.files}}, c.contents), "twice");
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body.dump();
      // Two entries but one request: the second was answered from the disk.
      EXPECT_EQ(only(requests(), "/file").size(), 1u);
    } else {
      EXPECT_TRUE(error_of(answer).starts_with(c.error)) << error_of(answer);
    }
    EXPECT_EQ(slurp(root / c.path), c.bytes);
    EXPECT_TRUE(temporaries().empty());
  }
}

// A build of many files is fetched several files at once, its large files
// beside its small ones, and still ends as one fetched a file at a time: a
// failure leaves the files before it in place and none after, a file named
// twice is fetched once, a file inside an earlier one meets it as a file,
// and a rerun only reads the manifest.
TEST_F(BuildDownloadTest, ManyFilesAtOnceEndAsOneAtATime) {
  // 5 MiB lies above kLargeFrom (4 MiB), so these files go to the streams for large files. The
  // seed gives two bodies of equal length and different content.
  auto large = [](char seed) {
    std::string bytes(5u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(seed + (i * 13 + i / 4093) % 26);
    return bytes;
  };
  const std::string large_a = large('a');
  const std::string large_b = large('A');
  // With the two large files the build has 42 entries, above the 16 from which files are fetched
  // in parallel.
  constexpr std::size_t kSmall = 40;
  struct Case {
    const char* name;
    std::size_t failing;  // the index of the first file not placed; the count when none
    std::function<void(nlohmann::json& listed, nlohmann::json& contents)> change;
    std::string error;  // "" for success
  };
  // The large files stand last, at 40 and 41, but are started at once, so a failure at 20, 30 or
  // 33 finds them under way and must keep them out of place. Entry 30 lies inside file 10 and
  // entry 25 repeats entry 5; each is handed out only at its turn, when the files before it have
  // been placed.
  const std::vector<Case> cases = {
      {"whole", kSmall + 2, nullptr, ""},
      {"a path refused midway", 20,
       [](nlohmann::json& listed, nlohmann::json& contents) {
         listed[20] = entry("../escape", "x");
         contents["../escape"] = "x";
       },
       "Invalid path: path traversal not allowed: ../escape"},
      {"a large file with the wrong bytes", kSmall,
       [&](nlohmann::json& listed, nlohmann::json&) { listed[kSmall]["hash"] = hash_of(large_b); },
       "Server error: Integrity check failed for z/a.pak"},
      {"a small file not served", 33,
       [](nlohmann::json& listed, nlohmann::json& contents) {
         contents.erase(listed[33]["path"].get<std::string>());
       },
       "Server error: HTTP 404 Not Found"},
      {"named twice", kSmall + 2,
       [](nlohmann::json& listed, nlohmann::json&) { listed[25] = listed[5]; }, ""},
      {"a file inside an earlier file", 30,
       [](nlohmann::json& listed, nlohmann::json& contents) {
         listed[30] = entry(listed[10]["path"].get<std::string>() + "/inner", "inner");
         contents[listed[30]["path"].get<std::string>()] = "inner";
       },
       "File error: create dir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = dest_ / "many";
    std::filesystem::remove_all(root);
    nlohmann::json listed = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::object();
    for (std::size_t i = 0; i < kSmall; ++i) {
      const std::string path = "s" + std::to_string(i % 3) + "/f" + std::to_string(i);
      listed.push_back(entry(path, "bytes of " + path));
      contents[path] = "bytes of " + path;
    }
    listed.push_back(entry("z/a.pak", large_a));
    listed.push_back(entry("z/b.pak", large_b));
    contents["z/a.pak"] = large_a;
    contents["z/b.pak"] = large_b;
    if (c.change)
      c.change(listed, contents);
    const std::int64_t build = plant({{"files", listed}}, contents);
    (void)requests();
    BuildsAnswer answer = download(build, "many");
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body.dump();
    } else {
      EXPECT_TRUE(error_of(answer).starts_with(c.error)) << error_of(answer);
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const std::string path = listed[i]["path"];
      if (path.starts_with(".."))
        continue;
      // Goes by path and not by index, so an entry also counts as placed when an earlier one with
      // the same path was.
      const bool placed_before = [&] {
        for (std::size_t j = 0; j < c.failing && j < listed.size(); ++j) {
          if (listed[j]["path"] == path)
            return true;
        }
        return false;
      }();
      if (placed_before) {
        EXPECT_TRUE(slurp(root / path) == contents[path].get<std::string>()) << path;
      } else if (!std::filesystem::is_directory(root / path)) {
        EXPECT_FALSE(std::filesystem::exists(root / path)) << path;
      }
    }
    // The refused "../escape" would have ended up here, beside the folder "many".
    EXPECT_FALSE(std::filesystem::exists(dest_ / "escape"));
    EXPECT_TRUE(temporaries().empty());
    if (!c.error.empty())
      continue;
    // Counts requests by target: the file listed twice must show up once, like the others.
    std::map<std::string, int> fetched;
    for (const auto& r : only(requests(), "/file"))
      ++fetched[r["target"]];
    for (const auto& [target, times] : fetched)
      EXPECT_EQ(times, 1) << target;
    sink_ = std::make_shared<RecordingSink>();
    rebuild_dispatcher();
    ASSERT_TRUE(download(build, "many").ok);
    EXPECT_TRUE(only(requests(), "/file").empty());
    // The rerun finds over 10 MiB in place and still sends no "downloading" event: bytes found
    // move the mark for the next progress step along with the total.
    EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "done"}));
  }
}

TEST_F(BuildDownloadTest, EditorBinaryHashesIgnoreLetterCase) {
  // The set is planted under the capital form and the entry carries it too, while the computed
  // digest is in lower case; the fetch must accept it all the same.
  std::string upper = hash_of("dll");
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  control("/__test/binaries/plant",
          {{"repo_id", repo_number()}, {"set", nullptr}, {"contents", {{upper, "dll"}}}});
  // None of these folders exist yet; the fetch has to make them itself.
  const auto dest = dest_ / "staging/Binaries/Win64/x.dll";
  records::ManifestFile file{"Binaries/Win64/x.dll", upper, 3};
  ASSERT_TRUE(download_binaries_file(*ana_, repo_number(), file, dest, services_));
  EXPECT_EQ(slurp(dest), "dll");
  // The same bytes with a size one too small: 3 > 2 is refused, and the file placed by the first
  // call stays as it was.
  records::ManifestFile longer{"Binaries/Win64/x.dll", upper, 2};
  auto refused = download_binaries_file(*ana_, repo_number(), longer, dest, services_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Editor binary Binaries/Win64/x.dll exceeds its manifest size (3 > 2 bytes)");
  EXPECT_EQ(slurp(dest), "dll");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(BuildDownloadTest, ListsTheConfigurationsPackagedInTheWorkspace) {
  // There is no Packages folder yet; a folder that cannot be opened counts as not packaged and is
  // no error.
  EXPECT_EQ(call("list_packaged_configs").body, ojson::array());
  put(root_ / "Packages/Shipping/Game.exe", "x");
  std::filesystem::create_directories(root_ / "Packages/Development");
  // Any entry in a configuration's folder is enough, even an empty subfolder, so DebugGame is
  // listed while the empty Development is not. The answer keeps the fixed order of the
  // configurations, although Shipping was made first.
  std::filesystem::create_directories(root_ / "Packages/DebugGame/Empty");
  EXPECT_EQ(call("list_packaged_configs").body, (ojson{"DebugGame", "Shipping"}));
  // Without an open repository there is no workspace to look in, so the command answers with an
  // error instead of an empty list.
  state_->unlocked().current_repo.reset();
  EXPECT_EQ(error_of(call("list_packaged_configs")), "Repository not found: No repository open");
}

}  // namespace
}  // namespace quarvane::desktop
