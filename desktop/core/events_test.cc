/*
 * Calls each emitter with known values and compares the event name and JSON text it hands to an
 * EventSink, byte for byte. A recording sink keeps the pairs in call order, so expectations are
 * matched by position. A second sink refuses everything, which shows that a refusal comes back to
 * the caller as an EmitResult. The remaining tests cover repair of broken text in payloads and the
 * characters an event name may hold.
 */
#include "desktop/core/events.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

class PayloadTextSink final : public EventSink {
 public:
  EmitResult emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), std::move(payload));
    return {};
  }
  // Guards `events` inside emit(); the tests read the vector without it, after the emitters have
  // returned on the same thread.
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events;
};

class FailingSink final : public EventSink {
 public:
  EmitResult emit(std::string_view, std::string) override { return std::unexpected("no window"); }
};

TEST(EventsTest, EveryEmitterWritesItsNameAndPayload) {
  PayloadTextSink sink;
  UploadProgress up;
  up.workspace_id = "w";
  // JSON has no infinity, so this must arrive as null, while the finite eta_seconds beside it
  // stays 1.5.
  up.speed_bytes_per_sec = std::numeric_limits<double>::infinity();
  up.eta_seconds = 1.5;
  ASSERT_TRUE(emit_upload_progress(sink, up));
  // Sends the same struct again with one slot added: the first emit covers an empty array, this
  // one an array holding an object.
  up.slots = {{"a.uasset", "ab", 10, true}};
  ASSERT_TRUE(emit_upload_progress(sink, up));
  // Distinct numbers make swapped fields visible: 1, 2, 3, 4 must land in current_file_index,
  // total_files, bytes_downloaded and total_bytes. The NaN must become null.
  ASSERT_TRUE(
      emit_download_progress(sink, {"w", "f", 1, 2, 3, 4, 0.25, std::nan(""), "downloading"}));
  ASSERT_TRUE(emit_download_build_progress(sink, {"done", "f", 1, 2, 3, 4}));
  ASSERT_TRUE(emit_publish_build_progress(sink, {"hashing", "f", 0, 0, 0, 0}));
  ASSERT_TRUE(emit_ue_build_output(sink, {"exit", std::to_string(-1)}));
  ASSERT_TRUE(emit_phase_progress(sink, kBinariesInstallProgress, {"checking", 1, 3}));
  ASSERT_TRUE(emit_obliterate_progress(sink, {1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(emit_binaries_upload_failed(sink, {"Network error: down"}));
  ASSERT_TRUE(emit_fs_changed(sink));
  ASSERT_TRUE(emit_commit_download_progress(sink, {2, 2, "a/b", true}));

  // Listed in the order of the calls above. The texts are exact, so key order and spacing count
  // too.
  const std::pair<const char*, const char*> want[] = {
      {"upload-progress",
       R"({"workspace_id":"w","current_file":"","current_file_index":0,"total_files":0,"bytes_uploaded":0,)"
       R"("total_bytes":0,"speed_bytes_per_sec":null,"eta_seconds":1.5,"phase":"","active_uploads":0,)"
       R"("current_concurrency":0,"slots":[]})"},
      {"upload-progress",
       R"({"workspace_id":"w","current_file":"","current_file_index":0,"total_files":0,"bytes_uploaded":0,)"
       R"("total_bytes":0,"speed_bytes_per_sec":null,"eta_seconds":1.5,"phase":"","active_uploads":0,)"
       R"("current_concurrency":0,"slots":[{"file_name":"a.uasset","chunk_hash":"ab","total_bytes":10,"active":true}]})"},
      {"download-progress",
       R"({"workspace_id":"w","current_file":"f","current_file_index":1,"total_files":2,"bytes_downloaded":3,)"
       R"("total_bytes":4,"speed_bytes_per_sec":0.25,"eta_seconds":null,"phase":"downloading"})"},
      {"download-build-progress",
       R"({"phase":"done","current_file":"f","current_file_index":1,"total_files":2,"bytes_processed":3,"total_bytes":4})"},
      {"publish-build-progress",
       R"({"phase":"hashing","current_file":"f","current_file_index":0,"total_files":0,"bytes_processed":0,"total_bytes":0})"},
      {"ue-build-output", R"({"stream":"exit","data":"-1"})"},
      {"binaries-install-progress", R"({"phase":"checking","current":1,"total":3})"},
      {"obliterate-progress",
       R"({"batch":1,"total_batches":2,"files_processed":3,"total_files":4,"files_deleted":5,)"
       R"("revisions_deleted":6,"chunks_deleted":7})"},
      {"binaries-upload-failed", R"({"message":"Network error: down"})"},
      {"fs-changed", "null"},
      {"commit-download-progress", R"({"current":2,"total":2,"path":"a/b","done":true})"},
  };
  // Must stop the test on a mismatch, because the loop indexes sink.events by the size of `want`.
  ASSERT_EQ(sink.events.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(sink.events[i].first, want[i].first);
    EXPECT_EQ(sink.events[i].second, want[i].second) << want[i].first;
  }
}

TEST(EventsTest, AFailedEmitIsAValueNotAFailureOfTheCaller) {
  FailingSink sink;
  EXPECT_FALSE(emit_fs_changed(sink));
  PayloadTextSink ok;
  // This sink accepts whatever it is given, so the failure has to come from the emitter's own name
  // check, before the sink is reached.
  EXPECT_FALSE(emit_phase_progress(ok, "bad name!", {"x", 0, 0}));
  EXPECT_TRUE(ok.events.empty());
}

TEST(EventsTest, InvalidUtf8InAFileNameIsReplacedNotLost) {
  PayloadTextSink sink;
  // The byte 0xFF cannot occur in UTF-8. The escape ends at the dot, which is no hex digit.
  ASSERT_TRUE(emit_commit_download_progress(sink, {1, 1, "Maps/\xff.umap", false}));
  ASSERT_EQ(sink.events.size(), 1u);
  // EF BF BD is U+FFFD, the replacement character. It sits outside the raw literals because
  // escapes are not processed inside them.
  EXPECT_EQ(sink.events[0].second, std::string(R"({"current":1,"total":1,"path":"Maps/)") +
                                       "\xEF\xBF\xBD" + R"(.umap","done":false})");
}

TEST(EventsTest, EventNameRule) {
  for (const char* good : {"fs-changed", "a/b:c_d", "X9"})
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  // One case each for an empty name, a space, a dot and a letter outside ASCII.
  for (const char* bad : {"", "a b", "a.b", "é"})
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace quarvane::desktop
