/*
 * Runs parallel_download against a test server and checks what is left on disk, in the summary, in
 * the recorded events and in the server's request log. Tests commit files to the server,
 * optionally set a fault rule or a latency, start a run through the fixture and compare. They
 * cover read-only arrival, broken bodies, decoders kept between files, error lines, cancellation
 * and old temporaries.
 */
#include "desktop/transfer/parallel_download.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "desktop/transfer/transfer_test_support.h"

namespace quarvane::desktop {
namespace {

// Adds a shorthand for a run at the default width, and the cancel flag that the run shares with
// the test.
class ParallelDownloadTest : public TransferServerTest {
 protected:
  CommandResult<DownloadSummary> download(std::vector<DownloadItem> items, std::uint64_t hint = 0,
                                          bool readonly = true) {
    return run(parallel_download(std::move(items), *client_, repo_id_, workspace_.path().string(),
                                 sink_, "ws-1", cancel_, hint, readonly));
  }
  // The result is dereferenced unchecked, so the file has to exist.
  std::string read(const std::string& rel) { return *common::read_file(workspace_.path() / rel); }
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ParallelDownloadTest, WritesFilesReadOnlyAndReportsProgress) {
  const std::string big = random_bytes(3 << 20, 5);
  commit({{"Content/Big #1.uasset", big}, {"Content/small.txt", "hello"}, {"empty.txt", ""}});
  // The target starts out as an older, read-only copy, so the run has to replace a file that it
  // could not open for writing.
  write_file("Content/small.txt", "old local");
  ASSERT_TRUE(common::set_readonly(workspace_.path() / "Content/small.txt", true));
  (void)requests();

  // Three items succeed and two fail in different places: missing.txt at the server, ../x at the
  // path check before a request is made.
  auto summary = download({{"Content/Big #1.uasset", std::nullopt, 0},
                           {"Content/small.txt", 1, 0},
                           {"empty.txt", std::nullopt, 0},
                           {"missing.txt", std::nullopt, 0},
                           {"../x", std::nullopt, 0}});
  ASSERT_TRUE(summary) << summary.error().display_text();
  EXPECT_EQ(summary->downloaded, 3u);
  // The 5 is the length of "hello"; the empty file adds nothing.
  EXPECT_EQ(summary->written_bytes, big.size() + 5);
  // Random bytes do not compress, so the network count may exceed the written one a little through
  // framing; 1000 bytes are allowed for that.
  EXPECT_LT(summary->network_bytes, summary->written_bytes + 1000);
  ASSERT_EQ(summary->errors.size(), 2u);
  EXPECT_EQ(read("Content/Big #1.uasset"), big);
  EXPECT_EQ(read("Content/small.txt"), "hello");
  EXPECT_EQ(read("empty.txt"), "");
  EXPECT_TRUE(*common::is_readonly(workspace_.path() / "Content/small.txt"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace_.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".qvdl")) << entry.path();
  }

  auto log = requests();
  bool encoded = false;
  for (const auto& r : log) {
    // Slash, space and # must all arrive encoded; otherwise the server would see a different path
    // or a shortened query.
    encoded = encoded || r["target"].get<std::string>().find("path=Content%2FBig%20%231.uasset") !=
                             std::string::npos;
    EXPECT_EQ(r["headers"]["x-accept-compression"], "zstd");
  }
  EXPECT_TRUE(encoded);

  auto events = sink_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().payload["current_file_index"], 0);
  EXPECT_EQ(events.front().payload["phase"], "downloading");
  EXPECT_EQ(events.back().payload["phase"], "done");
  // The last event carries the number of items, 5, though only 3 were written.
  EXPECT_EQ(events.back().payload["current_file_index"], 5);
  EXPECT_EQ(events.back().payload["bytes_downloaded"],
            summary->network_bytes);  // no hint: network bytes
  // Files finishing within 200 ms of each other send one event, except the last.
  EXPECT_LE(events.size(), 4u);
}

// A downloaded file takes its place already read-only: an attribute change
// after the rename would leave, after a crash between the two, a writable
// file without a snapshot, which counts as a local edit from then on. The
// folder's change events, read once the run is over, show the order.
TEST_F(ParallelDownloadTest, AFileIsReadOnlyWhenItTakesItsPlace) {
  commit({{"Content/a.txt", "first"}, {"Content/b.txt", "second"}});
  // The folder has to exist before it can be watched, and the watch has to stand before the run
  // starts.
  std::filesystem::create_directories(workspace_.path() / "Content");
  // Non-blocking, so the read loop below ends once the queued events are used up instead of
  // waiting for more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(
      ::inotify_add_watch(watch, (workspace_.path() / "Content").c_str(), IN_ATTRIB | IN_MOVED_TO),
      0);
  auto summary = download({{"Content/a.txt", std::nullopt, 0}, {"Content/b.txt", 1, 0}});
  ASSERT_TRUE(summary) << summary.error().display_text();
  EXPECT_EQ(summary->downloaded, 2u);

  std::vector<std::string> arrived;
  std::vector<std::string> changed_after_arrival;
  // Aligned for inotify_event, as the loop reads the records in place.
  alignas(inotify_event) char buffer[16384];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      // Only an attribute change seen after the same name was moved in counts. The change made on
      // the temporary carries the temporary's name and comes earlier, so it is passed over.
      if (event->mask & IN_MOVED_TO)
        arrived.push_back(name);
      else if ((event->mask & IN_ATTRIB) &&
               std::find(arrived.begin(), arrived.end(), name) != arrived.end())
        changed_after_arrival.push_back(name);
      // Records vary in length: `len` counts the name with its padding and is 0 when there is
      // none.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // Two workers may finish in either order, so the names are sorted before the comparison.
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(changed_after_arrival, std::vector<std::string>{});
  EXPECT_TRUE(*common::is_readonly(workspace_.path() / "Content/a.txt"));
  EXPECT_TRUE(*common::is_readonly(workspace_.path() / "Content/b.txt"));
}

// One fault ends the body early, the other spoils its bytes. Either way the run itself succeeds
// with one error line, and the old content stays.
TEST_F(ParallelDownloadTest, CutOrCorruptBodyLeavesTheOldFile) {
  commit({{"a.bin", random_bytes(600000, 11)}});
  write_file("a.bin", "local copy");
  for (const char* fault : {"truncate", "malformed_json"}) {
    faults(std::string(R"({"rules":[{"route":"GET /api/files/*/content","fault":")") + fault +
           "\"}]}");
    auto summary = download({{"a.bin", 1, 0}});
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->errors.size(), 1u) << fault;
    EXPECT_TRUE(summary->errors[0].starts_with("a.bin: ")) << summary->errors[0];
    EXPECT_EQ(read("a.bin"), "local copy") << fault;
    EXPECT_EQ(summary->downloaded, 0u);
    // The folder must hold a.bin alone, which shows that the temporary went away with the failed
    // fetch.
    for (const auto& entry : std::filesystem::directory_iterator(workspace_.path())) {
      EXPECT_EQ(entry.path().filename(), "a.bin") << fault << ": left behind";
    }
  }
  // Run once more by itself because the loop accepts any reason after "a.bin: ", while a spoilt
  // body has to be reported as a decoding error.
  faults(R"({"rules":[{"route":"GET /api/files/*/content","fault":"malformed_json"}]})");
  auto summary = download({{"a.bin", 1, 0}});
  EXPECT_NE(summary->errors.at(0).find("Decompression failed"), std::string::npos)
      << summary->errors[0];
}

// Workers keep their decoder from file to file: a body cut or spoilt in its
// middle must leave nothing behind for the next file the same worker brings.
TEST_F(ParallelDownloadTest, AFileAfterABrokenBodyArrivesWhole) {
  const std::string a = random_bytes(600000, 12);
  // A long run of one letter compresses well and the random tail does not, so the decoder that is
  // carried over meets both kinds of data.
  const std::string b = std::string(400000, 'b') + random_bytes(1000, 13);
  commit({{"a.bin", a}, {"b.bin", b}});
  for (const char* fault : {"truncate", "malformed_json"}) {
    SCOPED_TRACE(fault);
    faults(std::string(R"({"rules":[{"route":"GET /api/files/*/content","fault":")") + fault +
           "\"}]}");
    // A width of 1 puts all three files through one worker and so through the same decoder. The
    // fault costs one file, and a.bin is listed twice so that it still arrives once.
    auto summary =
        run(parallel_download({{"a.bin", 1, 0}, {"b.bin", 1, 0}, {"a.bin", 1, 0}}, *client_,
                              repo_id_, workspace_.path().string(), sink_, "ws-1", cancel_, 0,
                              false, DownloadOptions{.concurrency = 1}));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->errors.size(), 1u);
    EXPECT_EQ(summary->downloaded, 2u);
    EXPECT_EQ(read("a.bin"), a);
    EXPECT_EQ(read("b.bin"), b);
    // Removed between the rounds, so the second fault cannot pass on files the first round left.
    std::filesystem::remove(workspace_.path() / "a.bin");
    std::filesystem::remove(workspace_.path() / "b.bin");
  }
}

TEST_F(ParallelDownloadTest, ServerErrorsBecomeLinesAndCancelFailsTheRun) {
  commit({{"a.txt", "a"}, {"b.txt", "b"}});
  faults(
      R"({"rules":[{"route":"GET /api/files/*/content","fault":"status","status":429,"times":2}]})");
  // One item has a revision and the other has none, so both ways of turning a refused reply into
  // an error are taken.
  auto summary = download({{"a.txt", 1, 0}, {"b.txt", std::nullopt, 0}});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->downloaded, 0u);
  ASSERT_EQ(summary->errors.size(), 2u);
  EXPECT_EQ(sink_->events().back().payload["current_file_index"], 2);

  cancel_->store(true);
  (void)requests();
  // The flag is set before the run begins, so each task returns before it sends anything and the
  // request log stays empty.
  auto cancelled = download({{"a.txt", 1, 0}});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), CommandError::operation_cancelled("Download cancelled"));
  EXPECT_TRUE(requests().empty());

  // Cancelled once the first files are in: those in flight finish, no more start.
  cancel_->store(false);
  // At 250 ms a reply takes longer than the 200 ms between reports, so the first file written is
  // reported and can trigger the cancel.
  faults(R"({"latency_ms": 250})");
  sink_->on_event([this](const RecordedEvent& e) {
    // The opening event is also "downloading" but has index 0; cancelling on it would stop the run
    // before a file was in.
    if (e.payload["phase"] == "downloading" && e.payload["current_file_index"] >= 1)
      cancel_->store(true);
  });
  std::vector<DownloadItem> many;
  // Forty items over two paths, more than the 16 that may run at once, so some have not started
  // when the flag is set. Workers writing the same target at the same time do not clash, as their
  // temporaries differ.
  for (int i = 0; i < 40; ++i)
    many.push_back({i % 2 ? "a.txt" : "b.txt", 1, 0});
  EXPECT_EQ(download(many).error().kind(), CommandError::Kind::kOperationCancelled);
  // The tasks posted after the cancel return without a request, so the server sees fewer than one
  // per item.
  EXPECT_LT(requests().size(), 40u);
}

TEST_F(ParallelDownloadTest, UnfinishedDownloadsOfEndedProcessesAreRemoved) {
  commit({{"Content/a.txt", "a"}});
  // No process can have the id 99999999; ours is running.
  const std::string ours = "a.txt." + std::to_string(::getpid()) + ".0.qvdl";
  // Two names of an ended process in the folder downloaded into, one of our own process, one
  // without a process id, and one in a folder the run does not enter. Only the first two may go.
  // If the counter still stands at 0, our own leftover also takes the download's first name and
  // makes it try the next.
  const std::vector<std::string> left = {"Content/a.txt.99999999.0.qvdl",
                                         "Content/b.uasset.99999999.7.qvdl", "Content/" + ours,
                                         "Content/notes.qvdl", "Other/c.txt.99999999.0.qvdl"};
  for (const std::string& name : left)
    write_file(name, "left behind");
  (void)requests();

  auto summary = download({{"Content/a.txt", 1, 0}});
  ASSERT_TRUE(summary) << summary.error().display_text();
  EXPECT_EQ(summary->downloaded, 1u);
  EXPECT_EQ(read("Content/a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / "Content/a.txt.99999999.0.qvdl"));
  EXPECT_FALSE(std::filesystem::exists(workspace_.path() / "Content/b.uasset.99999999.7.qvdl"));
  EXPECT_TRUE(std::filesystem::exists(workspace_.path() / "Content" / ours));
  EXPECT_TRUE(std::filesystem::exists(workspace_.path() / "Content/notes.qvdl"));
  // Only folders a download goes into are looked at.
  EXPECT_TRUE(std::filesystem::exists(workspace_.path() / "Other/c.txt.99999999.0.qvdl"));
}

// The run returns before its opening event, so not even a "done" goes out.
TEST_F(ParallelDownloadTest, EmptyListSendsNothing) {
  auto summary = download({});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->downloaded, 0u);
  EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
}  // namespace quarvane::desktop
