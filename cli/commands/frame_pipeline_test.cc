#include "cli/commands/frame_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvane::cli {
namespace {

// Every frame reaches the sender in order and as made for its own chunk, and
// no chunk is made more than `ahead` beyond the last one the sender finished.
TEST(FramePipeline, FramesArriveInOrderAndNeverRunFurtherAheadThanAllowed) {
  struct Case {
    unsigned threads;
    std::size_t count;
    std::size_t ahead;
  };
  for (const Case c : {Case{1, 0, 4}, Case{1, 1, 4}, Case{1, 40, 3}, Case{4, 40, 1},
                       Case{4, 200, 8}, Case{8, 50, 50}}) {
    common::WorkerPool pool(c.threads);
    std::vector<std::uint8_t> made(c.count);
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> too_far{false};
    std::atomic<int> calls{0};
    {
      FramePipeline pipeline(pool, c.count, c.ahead, c.threads, [&](std::size_t i) -> MadeFrame {
        ++calls;
        if (i >= finished.load() + c.ahead)
          too_far = true;
        made[i] = static_cast<std::uint8_t>(i);
        return std::span<const std::uint8_t>(&made[i], 1);
      });
      for (std::size_t i = 0; i < c.count; ++i) {
        MadeFrame frame = pipeline.take(i);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), 1u);
        EXPECT_EQ(frame->front(), static_cast<std::uint8_t>(i));
        finished = i + 1;
        pipeline.finished(i);
      }
    }
    EXPECT_EQ(calls.load(), static_cast<int>(c.count)) << c.count;
    EXPECT_FALSE(too_far.load()) << c.threads << " threads, ahead " << c.ahead;
  }
}

// A sender that stops at a failed chunk leaves; the pipeline's end waits
// for the frames already being made and starts none after.
TEST(FramePipeline, ASenderThatStopsEarlyLeavesNoWorkBehind) {
  auto pool = std::make_unique<common::WorkerPool>(4);
  std::atomic<int> running{0};
  std::atomic<int> after_end{0};
  std::atomic<bool> ended{false};
  {
    FramePipeline pipeline(*pool, 100, 10, 4, [&](std::size_t i) -> MadeFrame {
      if (ended)
        ++after_end;
      ++running;
      MadeFrame frame = std::span<const std::uint8_t>();
      if (i == 3)
        frame = std::unexpected(CliError::other("x"));
      --running;
      return frame;
    });
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(pipeline.take(i));
      pipeline.finished(i);
    }
    EXPECT_FALSE(pipeline.take(3));
  }
  ended = true;
  EXPECT_EQ(running.load(), 0);
  pool.reset();  // runs whatever was left queued
  EXPECT_EQ(after_end.load(), 0);
}

}  // namespace
}  // namespace quarvane::cli
