#include "desktop/transfer/download_progress_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvane::desktop {
namespace {

// One written file: when, which, the run's counters then, and what the
// meter should answer (held back, or the speed and remaining time).
struct Written {
  std::int64_t ms;
  std::uint64_t done;
  std::uint64_t network;
  std::uint64_t written;
  bool reported;
  double speed = 0;
  double eta = 0;
};

struct MeterTrace {
  std::string name;
  std::uint64_t files;
  std::uint64_t hint;
  std::vector<Written> steps;
};

class DownloadProgressMeterTest : public ::testing::TestWithParam<MeterTrace> {};

TEST_P(DownloadProgressMeterTest, FollowsTrace) {
  const MeterTrace& trace = GetParam();
  DownloadProgressMeter meter(trace.files, trace.hint);
  for (std::size_t i = 0; i < trace.steps.size(); ++i) {
    const Written& w = trace.steps[i];
    auto report = meter.file_written(w.ms, w.done, w.network, w.written);
    ASSERT_EQ(report.has_value(), w.reported) << "step " << i;
    if (!report)
      continue;
    EXPECT_NEAR(report->speed_bytes_per_sec, w.speed, 1e-9) << "step " << i;
    EXPECT_NEAR(report->eta_seconds, w.eta, 1e-9) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Traces, DownloadProgressMeterTest,
    ::testing::Values(
        // Without a size hint the remaining time follows the file count.
        MeterTrace{"NoHint",
                   5,
                   0,
                   {{100, 1, 1000, 1000, false},
                    {250, 2, 3000, 3000, true, 0, 3 * (0.25 / 2)},  // no sample before 1 s
                    {300, 3, 4000, 4000, false},
                    {1250, 4, 10000, 10000, true, 8000, 1 * (1.25 / 4)},
                    {1300, 5, 12000, 12000, true, 8000, 0}}},  // the last file always reports
        // With one, from the bytes left, scaled by the compression seen so far.
        MeterTrace{"HintSmoothsSpeed",
                   10,
                   100000,
                   {{1000, 1, 5000, 10000, true, 5000, 90000 * 0.5 / 5000},
                    {2000, 2, 15000, 30000, true, 6500, 70000 * 0.5 / 6500},
                    {2100, 3, 16000, 32000, false},
                    {2400, 4, 17000, 34000, true, 6500, 66000 * (17000.0 / 34000) / 6500}}},
        MeterTrace{"NothingReceivedKeepsZero",
                   3,
                   0,
                   {{1500, 1, 0, 0, true, 0, 2 * 1.5},
                    {1600, 2, 0, 0, false},
                    {1700, 3, 0, 0, true, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quarvane::desktop
