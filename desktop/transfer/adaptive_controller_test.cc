/*
 * Checks the controller's decisions and its slot gate without sleeping. The parameterized test
 * replays a table of traces: each step moves a fake clock, reports chunks or a failure, and
 * compares the width, with phase and sample count compared at the end. A separate test covers
 * short intervals that add up to one measurement. The gate test runs two coroutines on one
 * io_context, polled by hand, so that the order in which they get the slot can be seen.
 */
#include "desktop/transfer/adaptive_controller.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace quarvane::desktop {
namespace {

using Phase = AdaptiveController::Phase;
using namespace std::chrono_literals;

// One step of a throughput trace: four finished chunks of `bytes` each after
// `ms` milliseconds, or one failed chunk.
struct Step {
  // kOne is a single finished chunk. It lets a trace stop short of the four successes that trigger
  // an evaluation, or break a run of failures.
  enum Kind { kFour, kOne, kError } kind = kFour;
  int ms = 0;
  std::uint64_t bytes = 0;
  std::uint32_t slots_after = 0;
};
Step four(int ms, std::uint64_t bytes, std::uint32_t slots_after) {
  return {Step::kFour, ms, bytes, slots_after};
}
Step one(int ms, std::uint64_t bytes, std::uint32_t slots_after) {
  return {Step::kOne, ms, bytes, slots_after};
}
Step error(std::uint32_t slots_after) {
  return {Step::kError, 0, 0, slots_after};
}

struct Trace {
  std::string name;
  std::uint64_t parallel_uploads;
  std::uint32_t start_slots;
  std::uint64_t max_slots;
  // In a trace capped at 20, chunks of 1, 2 and 3 MB give 4, 8 and 12 MB/s. The first sample has
  // nothing to compare with and doubles 8 to 16; the second gains 100 % and is capped at 20; the
  // third gains 50 % but has no room left, so the controller settles.
  std::vector<Step> steps;
  Phase phase;
  // Samples in the history at the end, not width changes: a settled controller still adds one per
  // evaluation, while failures and intervals under 0.1 s add none.
  std::size_t evaluations;
};

constexpr std::uint64_t kMb = 1 << 20;

class AdaptiveTraceTest : public ::testing::TestWithParam<Trace> {};

TEST_P(AdaptiveTraceTest, FollowsTrace) {
  const Trace& trace = GetParam();
  // Declared before the controller, whose clock holds a reference to it and already reads it
  // during construction.
  auto now = AdaptiveController::Clock::time_point{} + 1000s;
  AdaptiveController controller(trace.parallel_uploads, [&now] { return now; });
  EXPECT_EQ(controller.slots(), trace.start_slots);
  EXPECT_EQ(controller.max_slots(), trace.max_slots);
  for (std::size_t i = 0; i < trace.steps.size(); ++i) {
    const Step& step = trace.steps[i];
    // Moved before the chunks are reported, so the fourth success sees the whole step as elapsed
    // time. A step of 0 ms leaves the interval as it was.
    now += std::chrono::milliseconds(step.ms);
    if (step.kind == Step::kError) {
      controller.record_error();
    } else {
      for (int c = 0; c < (step.kind == Step::kFour ? 4 : 1); ++c)
        controller.record_success(step.bytes);
    }
    EXPECT_EQ(controller.slots(), step.slots_after) << "after step " << i;
  }
  // Tells apart traces that end at the same width: 16 slots can mean a plateau that has settled or
  // a probe still under way.
  EXPECT_EQ(controller.phase(), trace.phase);
  EXPECT_EQ(controller.history().size(), trace.evaluations);
}

// Throughput of four chunks of b bytes over 1 s is 4b bytes/s.
INSTANTIATE_TEST_SUITE_P(
    Traces, AdaptiveTraceTest,
    ::testing::Values(
        Trace{"OneSlotNeverGrows",
              0,
              1,
              1,
              {four(1000, kMb, 1), four(1000, 8 * kMb, 1)},
              Phase::kProbing,
              2},
        Trace{"ParallelOne", 1, 1, 1, {four(1000, kMb, 1)}, Phase::kProbing, 1},
        Trace{"CapTwentyReachedThenSettles",
              20,
              8,
              20,
              {four(1000, kMb, 16), four(1000, 2 * kMb, 20), four(1000, 3 * kMb, 20)},
              Phase::kSettled,
              3},
        Trace{"DoublesToThirtyTwo",
              100,
              8,
              32,
              {four(1000, kMb, 16), four(1000, 2 * kMb, 32), four(1000, 4 * kMb, 32)},
              Phase::kSettled,
              3},
        Trace{"RegressionReverts",
              32,
              8,
              32,
              {four(1000, 4 * kMb, 16), four(1000, 3 * kMb, 8)},
              Phase::kSettled,
              2},
        Trace{"PlateauSettles",
              32,
              8,
              32,
              {four(1000, 100 * kMb / 100, 16), four(1000, 110 * kMb / 100, 16)},
              Phase::kSettled,
              2},
        Trace{"FifteenPercentIsEnough",
              32,
              8,
              32,
              {four(1000, 100, 16), four(1000, 115, 32)},
              Phase::kProbing,
              2},
        Trace{"ThreeChunksDoNotEvaluate",
              32,
              8,
              32,
              {one(1000, kMb, 8), one(0, kMb, 8), one(0, kMb, 8)},
              Phase::kProbing,
              0},
        Trace{"ShortIntervalNotMeasuredAlone",
              32,
              8,
              32,
              {four(50, kMb, 8), four(1000, 0, 16)},
              Phase::kProbing,
              1},
        Trace{"ZeroPreviousDividesByOne",
              32,
              8,
              32,
              {four(1000, 0, 16), four(1000, 1, 32)},
              Phase::kProbing,
              2},
        Trace{
            "SettledChangesNothing",
            32,
            8,
            32,
            {four(1000, kMb, 16), four(1000, kMb, 16), four(1000, 50 * kMb, 16), four(1000, 1, 16)},
            Phase::kSettled,
            4},
        Trace{"ThreeErrorsHalve", 32, 8, 32, {error(8), error(8), error(4)}, Phase::kBackoff, 0},
        Trace{"SuccessResetsErrors",
              32,
              8,
              32,
              {error(8), error(8), one(0, 1, 8), error(8), error(8)},
              Phase::kProbing,
              0},
        Trace{
            "ErrorsAtOneSlotKeepOne", 1, 1, 1, {error(1), error(1), error(1)}, Phase::kBackoff, 0},
        Trace{"BackoffThenProbesAgain",
              32,
              8,
              32,
              {four(1000, kMb, 16), error(16), error(16), error(8), four(1000, kMb, 8),
               four(1000, kMb, 16)},
              Phase::kProbing,
              3},
        Trace{"SettledThenBackoff",
              32,
              8,
              32,
              {four(1000, kMb, 16), four(1000, kMb, 16), error(16), error(16), error(8),
               four(1000, kMb, 8)},
              Phase::kProbing,
              3}),
    [](const auto& info) { return info.param.name; });

// An interval under 0.1 s is not measured on its own: its bytes and its
// start carry into the next evaluation, so a fast link still gets measured.
TEST(AdaptiveIntervalTest, ShortIntervalCarriesIntoTheNext) {
  auto now = AdaptiveController::Clock::time_point{} + 1000s;
  AdaptiveController controller(32, [&now] { return now; });
  for (int step = 0; step < 3; ++step) {
    // The checks at 40 and 80 ms fall below 0.1 s and leave bytes and start time alone; the one at
    // 120 ms is the first to record a sample.
    now += 40ms;
    for (int c = 0; c < 4; ++c)
      controller.record_success(kMb);
  }
  ASSERT_EQ(controller.history().size(), 1u);  // at 120 ms, over all twelve chunks
  // Twelve chunks over 0.12 s. Had the short intervals been dropped, this would be four chunks
  // over 0.04 s, the same rate, so the history size checked above is what tells the two apart.
  EXPECT_DOUBLE_EQ(controller.history()[0].bytes_per_sec, 12.0 * kMb / 0.12);
  // A first sample has no narrower one to compare with, so the width doubles from 8 whatever the
  // rate.
  EXPECT_EQ(controller.slots(), 16u);
}

// The gate: with one slot the second task waits until the first releases.
TEST(AdaptiveGateTest, WaitsForReleaseAndWakesOne) {
  asio::io_context io;
  AdaptiveController controller(1);
  std::vector<int> order;
  // The coroutines reach their captures through this lambda object, so it must stay a named local
  // that outlives them; a temporary would leave them with dangling references. Neither task
  // releases its slot, which leaves that to the test.
  auto task = [&](int id) -> asio::awaitable<void> {
    co_await controller.acquire_slot();
    order.push_back(id);
  };
  asio::co_spawn(io, task(1), asio::detached);
  asio::co_spawn(io, task(2), asio::detached);
  // poll, not run: a spawned task waiting at the gate keeps the context busy,
  // so run() would never return while task 2 waits.
  io.poll();
  ASSERT_EQ(order, std::vector<int>{1});
  // The waiting task is not counted: only a task that has passed the gate raises the count.
  EXPECT_EQ(controller.active(), 1u);
  // Stands in for task 1 giving its slot back. Task 2 does not run yet; it resumes in the next
  // poll.
  controller.release_slot();
  // Clears a stopped state, in which poll() would return without running anything.
  io.restart();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Down to 0 by the release, then back to 1 as task 2 takes the slot.
  EXPECT_EQ(controller.active(), 1u);
}

}  // namespace
}  // namespace quarvane::desktop
