// publish_build through the dispatcher against the test server: the upload
// steps per file, retries with their waits, cancels, the scan's limits, a
// file rewritten during the upload, and the executable choice.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/builds/builds_test_support.h"
#include "desktop/builds/file_upload.h"

namespace quarvane::desktop {
namespace {

// build_dir() names the same Packages/<config> folder that publish_build derives from the
// workspace, so files put there are what the scan finds. publish() is fixed to Development; a test
// for another config has to use call() itself.
class BuildPublishTest : public BuildsCommandsTest {
 protected:
  std::filesystem::path build_dir(const std::string& config = "Development") {
    return root_ / "Packages" / config;
  }
  BuildsAnswer publish(const std::string& version = "1.0") {
    return call("publish_build", {{"config", "Development"}, {"version", version}});
  }
  // Asks the server for the registered manifest, so a test checks what was stored and not just
  // what the command answered. A failed request is recorded as a test failure and yields a null
  // value instead of reading an absent reply.
  nlohmann::json manifest(std::int64_t build_id) {
    auto reply = ana_->get_build_manifest(repo_number(), build_id);
    EXPECT_TRUE(reply) << reply.error().display_text();
    return reply ? nlohmann::json::parse(json::to_json(*reply)) : nlohmann::json();
  }
};

// The two executables hold 9 bytes each and the .pak none, which gives the 18 bytes and 3 files
// expected below. The spaces around the version check that the trimmed text is what gets
// registered.
TEST_F(BuildPublishTest, PublishesEveryFileAndRegistersTheBuild) {
  put(build_dir() / "Game.exe", "exe bytes");
  put(build_dir() / "Game/Binaries/Win64/Game.exe", "inner exe");
  put(build_dir() / "Game/Content/Paks/empty.pak", "");
  (void)requests();
  BuildsAnswer answer =
      call("publish_build",
           {{"config", "Development"}, {"version", "  2.1  "}, {"releaseNotes", "notes"}});
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body["version"], "2.1");
  EXPECT_EQ(answer.body["platform"], "Win64");
  EXPECT_EQ(answer.body["file_count"], 3);
  EXPECT_EQ(answer.body["total_size"], 18);
  std::vector<std::string> keys;
  for (auto& [k, v] : answer.body.items())
    keys.push_back(k);
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"build_id", "version", "platform", "file_count",
                                            "total_size"}));

  nlohmann::json m = manifest(answer.body["build_id"].get<std::int64_t>());
  // Both executables qualify; the one with the shorter path is chosen.
  EXPECT_EQ(m["executable_path"], "Game.exe");
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  for (const auto& f : m["files"])
    files[f["path"]] = {f["hash"], f["size"]};
  EXPECT_EQ(files["Game.exe"], std::make_pair(hash_of("exe bytes"), std::int64_t{9}));
  EXPECT_EQ(files["Game/Content/Paks/empty.pak"], std::make_pair(hash_of(""), std::int64_t{0}));

  // The empty file went as one empty chunk at offset 0.
  std::vector<std::string> empty_chunks;
  for (const auto& r : only(requests(), "/upload-chunk")) {
    std::string target = r["target"];
    // Chunks are told apart by the file hash in the target. The substring runs from "offset=" to
    // the end, so the comparison also expects offset to be the last parameter.
    if (target.find(hash_of("")) != std::string::npos)
      empty_chunks.push_back(target.substr(target.find("offset=")));
  }
  EXPECT_EQ(empty_chunks, std::vector<std::string>{"offset=0"});

  std::vector<std::string> phases;
  for (const RecordedEvent& e : sink_->events()) {
    ASSERT_EQ(e.name, "publish-build-progress");
    // Repeats in a row are folded into one entry, since a file can report "uploading" many times.
    if (phases.empty() || phases.back() != e.payload["phase"])
      phases.push_back(e.payload["phase"]);
  }
  EXPECT_EQ(phases.front(), "scanning");
  EXPECT_EQ(phases.back(), "publishing");
  EXPECT_EQ(sink_->events().back().payload["bytes_processed"], 18);
  // While files are processed the index counts from 0, so the last file has 2; the "publishing"
  // event carries the file count, 3.
  EXPECT_EQ(sink_->events().back().payload["current_file_index"], 3);
}

TEST_F(BuildPublishTest, TheFinalizeHasALimitOfItsOwn) {
  // Pins the real default before the test replaces it with a shorter one.
  EXPECT_EQ(BuildsServices::system().finalize_limit, std::chrono::seconds(600));
  // The server holds the finalize until the test lets go: only the
  // finalize's own limit, made short here, can end the wait.
  services_.finalize_limit = std::chrono::seconds(1);
  // The registered command captured its own copy of the services, so the new limit takes effect
  // only once the commands are registered again.
  rebuild_dispatcher();
  put(build_dir() / "Game.exe", "exe bytes");
  control("/__test/holds",
          {{"points", {{{"route", "POST /api/builds/*/finalize-upload"}, {"when", "before"}}}}});
  BuildsAnswer answer = publish();
  // Lifts the hold once the command has given up, so the server doesn't keep the finalize request
  // waiting.
  HttpRequest release{"DELETE", server_->url() + "/__test/holds", {}, std::nullopt, {}};
  ASSERT_TRUE(ana_->http().send(release));
  const std::string error = error_of(answer);
  // Only the start and end are fixed; the text between them is left open.
  EXPECT_TRUE(error.starts_with("Network error: ")) << error;
  EXPECT_TRUE(error.ends_with("(the server may still complete the request)")) << error;
}

TEST_F(BuildPublishTest, ServerHoldingTheFileGetsNoChunk) {
  const std::string bytes(1000, 'x');
  put(build_dir() / "data.bin", bytes);
  struct Case {
    const char* name;
    bool finalize_first;
  };
  // The rounds share one server and one file, so their order matters. In the first, all 1000 bytes
  // are there but not finalized; in the second, the upload has already been completed. Both must
  // send no chunk and still finalize once.
  for (const Case& c : {Case{"received equals size", false}, Case{"complete", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir other;
    auto sent = ana_->upload_build_chunk(repo_number(), hash_of(bytes), 0, bytes);
    // By the second round the file has been finalized, so this direct chunk is allowed to be
    // refused.
    ASSERT_TRUE(sent || c.finalize_first);
    if (c.finalize_first) {
      ASSERT_TRUE(publish().ok);
    }
    (void)requests();
    BuildsAnswer answer = publish();
    ASSERT_TRUE(answer.ok) << answer.body.dump();
    auto log = requests();
    EXPECT_TRUE(only(log, "/upload-chunk").empty());
    EXPECT_EQ(only(log, "/finalize-upload").size(), 1u);
  }
}

TEST_F(BuildPublishTest, FailedChunksAreRetriedUpToNineTimesInARow) {
  put(build_dir() / "data.bin", "payload");
  struct Case {
    int failures;
    bool ok;
    std::size_t waits;
  };
  // Nine failures leave the tenth attempt to succeed. With ten, the tenth fails too and the
  // command gives up without another wait, so both rounds expect nine waits.
  for (const Case& c : {Case{9, true, 9}, Case{10, false, 9}}) {
    SCOPED_TRACE(c.failures);
    // Each round needs new bytes and so a new hash; otherwise the server would already hold the
    // file from the round before and no chunk would be sent to fail.
    put(build_dir() / "data.bin", "payload " + std::to_string(c.failures));
    {
      std::scoped_lock lock(waits_mu_);
      waits_.clear();
    }
    faults(R"({"rules": [{"route": "POST /api/builds/*/upload-chunk", "fault": "status",
               "status": 503, "message": "busy", "times": )" +
           std::to_string(c.failures) + "}]}");
    BuildsAnswer answer = publish();
    EXPECT_EQ(answer.ok, c.ok) << answer.body.dump();
    if (!c.ok) {
      EXPECT_EQ(error_of(answer), "Server error: busy");
    }
    std::vector<std::int64_t> expected;
    // The wait grows by 500 with each failure in a row: 500, 1000, and so on up to 4500.
    for (std::size_t i = 1; i <= c.waits; ++i)
      expected.push_back(500 * static_cast<std::int64_t>(i));
    EXPECT_EQ(waits(), expected);
    ASSERT_TRUE(ana_->request<json::JsonValue>("DELETE", "/__test/faults"));
  }
}

TEST_F(BuildPublishTest, CancelStopsBeforeTheNextFileOrChunk) {
  put(build_dir() / "a.bin", "first");
  // Ten bytes more than one chunk makes two chunks, which gives the second case a boundary to stop
  // at.
  put(build_dir() / "b.bin", std::string(kUploadChunkBytes + 10, 'b'));
  struct Case {
    const char* name;
    std::function<bool(const nlohmann::json&)> when;
    std::size_t big_chunks;
  };
  const std::string big_hash = hash_of(std::string(kUploadChunkBytes + 10, 'b'));
  for (const Case& c : {
           // The "hashing" event for index 1 comes after the loop's own cancel check for that
           // file. b.bin is therefore still hashed, and the upload has to notice the flag before
           // its first chunk. The case counts on a.bin being scanned ahead of b.bin.
           Case{"before a file",
                [](const nlohmann::json& p) {
                  return p["phase"] == "hashing" && p["current_file_index"] == 1;
                },
                0},
           Case{"before a chunk",
                [](const nlohmann::json& p) {
                  // After b.bin's first chunk (a.bin's 5 bytes before it).
                  return p["phase"] == "uploading" && p["current_file"] == "b.bin" &&
                         p["bytes_processed"].get<std::uint64_t>() >= 5 + kUploadChunkBytes;
                },
                1},
       }) {
    SCOPED_TRACE(c.name);
    // The same flag serves both rounds. It is left set by the first, and publish_build clears it
    // when the second starts.
    CancelFlag flag = state_->unlocked().publish_build_cancel;
    sink_->on_event([&](const RecordedEvent& e) {
      if (c.when(e.payload))
        flag->store(true);
    });
    (void)requests();
    BuildsAnswer answer = publish();
    // The callback refers to flag and c, which end with this pass of the loop, so it is removed
    // here.
    sink_->on_event(nullptr);
    EXPECT_EQ(error_of(answer), "Server error: Publish cancelled by user");
    auto log = requests();
    std::size_t big = 0;
    // Adds 1 for each chunk that carries b.bin's hash; chunks of a.bin don't count.
    for (const auto& r : only(log, "/upload-chunk"))
      big += r["target"].get<std::string>().find(big_hash) != std::string::npos;
    EXPECT_EQ(big, c.big_chunks);
    EXPECT_TRUE(only(log, "/publish").empty());
  }
}

TEST_F(BuildPublishTest, AFileAboveEightGibStopsTheScan) {
  put(build_dir() / "small.bin", "x");
  std::filesystem::create_directories(build_dir());
  int fd = ::open((build_dir() / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing the data: 8 GiB is 8589934592 bytes, and one more is the
  // smallest size refused.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxPublishedFileBytes + 1)), 0);
  ::close(fd);
  (void)requests();
  BuildsAnswer answer = publish();
  EXPECT_EQ(error_of(answer), "File error: File too large (8589934593 bytes): big.bin");
  // small.bin isn't sent either, because the whole scan has to succeed before the first upload.
  EXPECT_TRUE(requests().empty());
}

TEST_F(BuildPublishTest, AFileGrownDuringTheUploadAbortsThePublish) {
  put(build_dir() / "a.bin", "original");
  sink_->on_event([&](const RecordedEvent& e) {
    // This event is emitted after the file was hashed and before its upload starts, so the
    // appended text makes the file longer than the 8 bytes behind the hash.
    if (e.payload["phase"] == "uploading" && e.payload["bytes_processed"] == 0)
      std::ofstream(build_dir() / "a.bin", std::ios::app) << " and more";
  });
  (void)requests();
  BuildsAnswer answer = publish();
  sink_->on_event(nullptr);
  EXPECT_EQ(error_of(answer),
            "File error: Build file changed during upload (a.bin): publish aborted");
  // The upload itself may have gone through; what must not happen is the publish request.
  EXPECT_TRUE(only(requests(), "/publish").empty());
}

TEST_F(BuildPublishTest, RefusalsBeforeAnyRequest) {
  put(build_dir() / "a.bin", "x");
  struct Case {
    nlohmann::ordered_json args;
    std::string repo_id;
    std::string error;
  };
  // Each case passes the checks that come before the one it is meant to hit. The "4x" case uses
  // Development, whose folder exists, and Shipping has no folder, so the last case gets as far as
  // the directory check.
  const std::vector<Case> cases = {
      {{{"config", "development"}, {"version", "1"}},
       "",
       "Configuration error: Invalid build config: 'development'"},
      {{{"config", "Shipping"}, {"version", " \t"}},
       "",
       "Configuration error: Version is required"},
      {{{"config", "Development"}, {"version", "1"}},
       "4x",
       "Configuration error: Invalid repo id: 4x"},
      {{{"config", "Shipping"}, {"version", "1"}},
       "",
       "File error: Build directory not found: " + (root_ / "Packages/Shipping").string() +
           ". Run 'Package Game' first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // An empty repo_id in a case stands for the fixture's real id.
    state_->unlocked().current_repo->id = c.repo_id.empty() ? repo_id_ : c.repo_id;
    (void)requests();
    EXPECT_EQ(error_of(call("publish_build", c.args)), c.error);
    EXPECT_TRUE(requests().empty());
  }
  // A leading "+" is accepted when the id is parsed. Request paths are built from the parsed
  // number, so the sign must not show up in them.
  state_->unlocked().current_repo->id = "+" + repo_id_;
  ASSERT_TRUE(publish().ok);
  for (const auto& r : requests())
    EXPECT_EQ(r["path"].get<std::string>().find('+'), std::string::npos) << r["path"];
}

TEST(FindGameExecutableTest, PicksTheShortestQualifyingPath) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> expected;
  };
  // The cases fix these rules: Engine or Plugins rules a path out below another folder but not at
  // the very start, backslashes count as separators, the extension is case-sensitive, and of two
  // equally short paths the earlier in the list wins, so "bb.exe" beats "aa.exe".
  const std::vector<Case> cases = {
      {{"Game/Binaries/Win64/Game.exe", "Game.exe"}, "Game.exe"},
      {{"Engine/Binaries/Win64/Tool.exe"}, "Engine/Binaries/Win64/Tool.exe"},
      {{"Plugins/x.exe"}, "Plugins/x.exe"},
      {{"Windows/Engine/Binaries/Win64/CrashReportClient.exe", "G/Plugins/P/a.exe"}, std::nullopt},
      {{"GAME.EXE"}, std::nullopt},
      {{"bb.exe", "aa.exe"}, "bb.exe"},
      {{"G\\Engine\\x.exe", "long/name/Game.exe"}, "long/name/Game.exe"},
  };
  for (const Case& c : cases) {
    std::vector<records::ManifestFile> files;
    for (const std::string& p : c.paths)
      files.push_back({p, "h", 1});
    EXPECT_EQ(find_game_executable(files), c.expected) << c.paths.front();
  }
}

}  // namespace
}  // namespace quarvane::desktop
