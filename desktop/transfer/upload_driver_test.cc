/*
 * Runs the upload driver against a test server and checks the requests it received, the session
 * left behind and the progress events. The fixture's upload() helper performs one complete run;
 * calling it again with the same session plays the part of the next check-in. Tests steer a run
 * from inside by setting the shared cancel flag in an event handler, or from outside by giving the
 * server fault rules. requests() yields what arrived since the previous call, so several tests
 * call it between runs to start from an empty log.
 */
#include "desktop/transfer/upload_driver.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "common/sha256.h"
#include "desktop/transfer/transfer_test_support.h"
#include "storage/streaming_chunker.h"

namespace quarvane::desktop {
namespace {

class UploadDriverTest : public TransferServerTest {
 protected:
  std::expected<void, std::string> upload(UploadSession& session, std::uint64_t parallel = 8,
                                          UploadRunStats* stats = nullptr) {
    UploadOptions options{parallel, 3};
    UploadProgressContext progress{sink_, "ws-1"};
    return run(upload_driver(runtime_, options, *client_, repo_id_, workspace_.path(), session,
                             cancel_, progress, stats));
  }
  // Builds a session with paths only. It has no chunk lists yet, so the first run has to chunk
  // every file.
  UploadSession session_of(const std::vector<std::string>& paths) {
    UploadSession s = new_upload_session(repo_id_, "msg", common::UtcTime{});
    add_upload_paths(s, paths, common::UtcTime{});
    return s;
  }
  // Chunks the file independently of the driver to get the expected ids. The result is
  // dereferenced unchecked, so the file must exist.
  std::vector<std::string> ids_of(const std::string& rel) {
    auto chunks = storage::chunk_file_streaming(workspace_.path() / rel);
    std::vector<std::string> ids;
    for (auto& c : *chunks)
      ids.push_back(c.hash);
    return ids;
  }
  // Takes the text after the last slash of each PUT path, which is the chunk id. A multiset keeps
  // repeats, so a chunk sent twice would show up in a comparison.
  static std::multiset<std::string> put_hashes(const std::vector<nlohmann::json>& log) {
    std::multiset<std::string> out;
    for (const auto& r : log) {
      std::string path = r["path"];
      if (r["method"] == "PUT")
        out.insert(path.substr(path.rfind('/') + 1));
    }
    return out;
  }
  // Every run of a test shares this flag, so a test that has set it must clear it before a run
  // that is meant to go on.
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(UploadDriverTest, DroppedConnectionThenResumeSendsOnlyWhatIsMissing) {
  write_file("Content/Big.uasset", random_bytes(6 << 20, 1));
  write_file("Content/Small.uasset", "small");
  std::vector<std::string> big = ids_of("Content/Big.uasset");
  ASSERT_GE(big.size(), 3u);
  // Until the resume: the transport sends a request again on another
  // connection when a reused one dies before any reply, as often as it finds
  // one in the pool to reuse.
  faults(R"({"rules":[{"route":"PUT /api/files/*/chunks/)" + big[2] +
         R"(","fault":"drop","always":true}]})");

  UploadSession session = session_of({"Content/Big.uasset", "Content/Small.uasset"});
  // With a width of 1 the chunks go one at a time in file order, so exactly big[0] and big[1] are
  // stored before big[2] fails. Wider runs would make the recorded set depend on timing.
  auto first = upload(session, 1);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Upload failed: Network error: ")) << first.error();
  EXPECT_EQ(session.files[0].chunk_hashes, big);
  EXPECT_EQ(session.files[0].uploaded_chunks, (std::set<std::string>{big[0], big[1]}));
  auto log = requests();
  ASSERT_EQ(log[0]["path"], "/api/files/" + repo_id_ + "/chunks/exists");
  const auto& put = log[1];
  EXPECT_EQ(put["headers"]["x-compressed"], "true");
  EXPECT_EQ(put["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(put["headers"]["x-chunk-size"], std::to_string(session.files[0].chunk_sizes[0]));
  EXPECT_TRUE(put["body_base64"].get<std::string>().starts_with("KLUv"))
      << "not one Zstandard frame";

  // The session goes through its file, as the next check-in would read it.
  faults(R"({"rules":[]})");
  ASSERT_TRUE(save_upload_session(session, workspace_.path()));
  UploadSession resumed = **load_upload_session(workspace_.path());
  auto second = upload(resumed);
  ASSERT_TRUE(second) << second.error();
  // The resumed run should send the big file from its third chunk on, plus the single chunk of the
  // small file, which the first run never reached.
  std::multiset<std::string> expected(big.begin() + 2, big.end());
  expected.insert(resumed.files[1].chunk_hashes[0]);
  EXPECT_EQ(put_hashes(requests()), expected);
  // 6 << 20 is 6,291,456 bytes for the big file, and "small" adds 5.
  EXPECT_EQ(uploaded_bytes(resumed.files), (6u << 20) + 5u);

  auto events = sink_->events();
  ASSERT_FALSE(events.empty());
  const auto& last = events.back().payload;
  EXPECT_EQ(events.back().name, "upload-progress");
  EXPECT_EQ(last["phase"], "uploading");
  EXPECT_EQ(last["workspace_id"], "ws-1");
  EXPECT_EQ(last["bytes_uploaded"], last["total_bytes"]);
  // The index is the number of finished files, so it equals the file count at the end, when no
  // unfinished file is left to name.
  EXPECT_EQ(last["current_file_index"], 2);
  EXPECT_EQ(last["current_file"], "");
}

TEST_F(UploadDriverTest, ChecksInBatchesOfAThousandAndSkipsStoredChunks) {
  write_file("seed.txt", "same bytes");
  UploadSession seed = session_of({"seed.txt"});
  ASSERT_TRUE(upload(seed));
  // All 2,500 files have the seed's content and thus the same id. Ids are not merged before the
  // query, so they still fill three batches.
  std::vector<std::string> paths;
  for (int i = 0; i < 2500; ++i) {
    paths.push_back("f" + std::to_string(i) + ".txt");
    write_file(paths.back(), "same bytes");
  }
  (void)requests();
  UploadSession session = session_of(paths);
  ASSERT_TRUE(upload(session));
  auto log = requests();
  ASSERT_EQ(log.size(), 3u);  // no PUT: the server has the chunk
  std::vector<std::size_t> sizes;
  for (const auto& r : log)
    sizes.push_back(nlohmann::json::parse(r["body"].get<std::string>())["hashes"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(sink_->events().back().payload["phase"], "checking");
}

TEST_F(UploadDriverTest, TooManyRequestsEndsTheRunAndLatencyStillRunsInParallel) {
  for (int i = 0; i < 24; ++i)
    write_file("s/" + std::to_string(i), random_bytes(3000, 100 + i));
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i)
    paths.push_back("s/" + std::to_string(i));
  // The rule has no "always", and the second run below succeeds while it is still set: it is used
  // up by the first run. The latency keeps requests open long enough to overlap.
  faults(
      R"({"latency_ms": 20, "rules":[{"route":"PUT /api/files/*/chunks/*","fault":"status","status":429}]})");
  UploadSession session = session_of(paths);
  auto failed = upload(session);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Upload failed: Server error: Too many requests - please wait a moment and retry");

  // The same session goes on after the failure, and each file holds a single chunk, so every
  // uploaded set must end with one id.
  UploadRunStats stats;
  auto ok = upload(session, 8, &stats);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_GT(stats.peak_in_flight, 1u);
  EXPECT_LE(stats.peak_in_flight, 8u);
  for (const auto& f : session.files)
    EXPECT_EQ(f.uploaded_chunks.size(), 1u);
}

// Memory follows the uploads in flight, not the configured width: each
// request thread keeps its own allocator arena with freed chunk buffers.
TEST_F(UploadDriverTest, RequestThreadsFollowTheSlotsInUse) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back("t/" + std::to_string(i));
    write_file(paths.back(), random_bytes(3000, 300 + i));
  }
  UploadSession session = session_of(paths);
  UploadRunStats stats;
  ASSERT_TRUE(upload(session, 32, &stats));
  EXPECT_EQ(stats.chunks_uploaded, 12u);
  EXPECT_GE(stats.upload_threads, 1u);
  // Holds because a task takes the lowest free lane and gives it back before its slot. A new lane
  // is opened only when all lower ones are busy, even though 32 slots were configured.
  EXPECT_LE(stats.upload_threads, stats.peak_in_flight);
}

TEST_F(UploadDriverTest, CancelBeforeStartAfterChunkingAndDuringUpload) {
  for (int i = 0; i < 40; ++i)
    write_file("c/" + std::to_string(i), random_bytes(2000, 200 + i));
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i)
    paths.push_back("c/" + std::to_string(i));

  cancel_->store(true);  // before: no worker chunks anything
  UploadSession before = session_of(paths);
  EXPECT_EQ(upload(before).error(), "Upload cancelled");
  EXPECT_TRUE(requests().empty());

  cancel_->store(false);  // after chunking: no chunk query
  sink_->on_event([this](const RecordedEvent& e) {
    // An index of 40 means all files are chunked, so the cancel falls between chunking and the
    // first query.
    if (e.payload["phase"] == "chunking" && e.payload["current_file_index"] == 40)
      cancel_->store(true);
  });
  UploadSession after = session_of(paths);
  EXPECT_EQ(upload(after).error(), "Upload cancelled");
  EXPECT_TRUE(requests().empty());
  // The chunk lists survive the cancel, so the next run with this session can go straight on to
  // the upload.
  EXPECT_EQ(after.files[39].total_chunks, 1u);

  cancel_->store(false);  // during upload: the next task to start stops the run
  sink_->on_event([this](const RecordedEvent& e) {
    // The first "uploading" event follows the first stored chunk, which is why at least one PUT is
    // certain. Tasks that start later see the flag and send nothing.
    if (e.payload["phase"] == "uploading")
      cancel_->store(true);
  });
  EXPECT_EQ(upload(after, 2).error(), "Upload cancelled");
  std::size_t puts = put_hashes(requests()).size();
  EXPECT_GE(puts, 1u);
  EXPECT_LT(puts, 40u);
  std::size_t recorded = 0;
  for (const auto& f : after.files)
    recorded += f.uploaded_chunks.size();
  // Requests in flight at the cancel are drained and recorded, so the session knows of every chunk
  // that was sent.
  EXPECT_EQ(recorded, puts);
}

// A cancel while a large file is being chunked ends the run at the next
// read, not after the rest of the file.
TEST_F(UploadDriverTest, ACancelEndsTheChunkingOfALargeFile) {
  write_file("small", random_bytes(2000, 3));
  write_file("huge", "");
  // A terabyte of holes: reading it whole would take many minutes.
  std::filesystem::resize_file(workspace_.path() / "huge", std::uint64_t{1} << 40);
  sink_->on_event([this](const RecordedEvent& e) {
    // An index of 1 means that the small file is finished while the huge one is still being read.
    if (e.payload["phase"] == "chunking" && e.payload["current_file_index"] == 1)
      cancel_->store(true);
  });
  UploadSession session = session_of({"small", "huge"});
  std::future<std::expected<void, std::string>> ran =
      std::async(std::launch::async, [&] { return upload(session); });
  // The test cannot simply return here: a future from std::async waits for its thread when
  // destroyed. Shortening the file lets the read end, so that get() returns and the failure is
  // reported.
  if (ran.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the cancelled run is still reading the file";
    std::filesystem::resize_file(workspace_.path() / "huge", 0);  // lets the read end
  }
  std::expected<void, std::string> result = ran.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Upload cancelled");
  EXPECT_TRUE(requests().empty());
}

TEST_F(UploadDriverTest, ChangedFilesAreChunkedAgainOrRefused) {
  write_file("a.bin", random_bytes(4000, 7));
  UploadSession session = session_of({"a.bin"});
  cancel_->store(false);
  // Cancelling once the only file is chunked leaves a session with chunk lists and nothing
  // uploaded, the starting point for the steps below.
  sink_->on_event([this](const RecordedEvent& e) {
    if (e.payload["phase"] == "chunking" && e.payload["current_file_index"] == 1)
      cancel_->store(true);
  });
  ASSERT_FALSE(upload(session));
  sink_->on_event(nullptr);
  cancel_->store(false);
  const std::string old_id = session.files[0].chunk_hashes.at(0);

  // Same size and modification time, other bytes: refused before sending.
  struct stat st {};
  ::stat((workspace_.path() / "a.bin").c_str(), &st);
  write_file("a.bin", random_bytes(4000, 8));
  // utimensat expects the access time first and the modification time second. With size and times
  // restored, the file passes as unchanged, so the refusal must come from the hash check made
  // before sending.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, (workspace_.path() / "a.bin").c_str(), times, 0);
  auto refused = upload(session);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("a.bin changed since it was chunked"), std::string::npos)
      << refused.error();
  EXPECT_TRUE(put_hashes(requests()).empty());
  EXPECT_EQ(session.files[0].total_chunks, 0u);  // chunked anew next time

  // The refusal emptied the file's chunk lists, so the same session now chunks the new bytes and
  // succeeds without further help.
  ASSERT_TRUE(upload(session));
  EXPECT_NE(session.files[0].chunk_hashes.at(0), old_id);
  EXPECT_EQ(session.files[0].chunk_hashes, ids_of("a.bin"));

  // A resumed session whose file grew since is chunked again.
  write_file("a.bin", random_bytes(5000, 9));
  // The size went from 4,000 to 5,000 bytes, so this change is noticed before chunking and the run
  // succeeds at the first attempt.
  ASSERT_TRUE(upload(session));
  EXPECT_EQ(session.files[0].chunk_hashes, ids_of("a.bin"));
  EXPECT_EQ(session.files[0].chunk_sizes.at(0), 5000u);
}

// Chunking is the first phase to resolve the path, so the refusal carries no "Upload failed"
// prefix.
TEST_F(UploadDriverTest, UnsafePathEndsTheRunWhileChunking) {
  UploadSession session = session_of({"../outside.bin"});
  EXPECT_EQ(upload(session).error(),
            "rejected by safe_join ../outside.bin: path traversal not allowed: ../outside.bin");
}

}  // namespace
}  // namespace quarvane::desktop
