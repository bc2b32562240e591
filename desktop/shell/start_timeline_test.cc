#include "desktop/shell/start_timeline.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> names(const StartTimeline& timeline) {
  std::vector<std::string> out;
  for (const auto& [step, ms] : timeline.steps())
    out.push_back(step);
  return out;
}

TEST(StartTimelineTest, KeepsEachStepTheFirstTimeInOrder) {
  StartTimeline timeline;
  timeline.mark("gtk_ready");
  timeline.mark("call check_auth");
  timeline.mark("gtk_ready");
  EXPECT_EQ(names(timeline), (std::vector<std::string>{"gtk_ready", "call check_auth"}));
}

TEST(StartTimelineTest, CountsFromTheLaunchItWasGiven) {
  // A launch an hour ago: every step is at least that far from it, which a
  // timeline counting from its own construction could not be.
  StartTimeline timeline(StartTimeline::Clock::now() - 1h);
  timeline.mark("main");
  ASSERT_EQ(timeline.steps().size(), 1u);
  EXPECT_GE(timeline.steps()[0].second, 3'600'000);
  // The launch on the wall clock: an hour before now, give or take the test's run.
  double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(now_ms - timeline.launch_epoch_ms(), 3'600'000.0, 600'000.0);
}

TEST(StartTimelineTest, KeepsNoMoreThanItsCapacity) {
  StartTimeline timeline;
  for (std::size_t i = 0; i < StartTimeline::kCapacity + 10; ++i)
    timeline.mark("call command_" + std::to_string(i));
  EXPECT_EQ(timeline.steps().size(), StartTimeline::kCapacity);
  EXPECT_EQ(timeline.steps().back().first,
            "call command_" + std::to_string(StartTimeline::kCapacity - 1));
}

TEST(StartTimelineTest, MarksFromSeveralThreads) {
  StartTimeline timeline;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&timeline, t] {
      for (int i = 0; i < 8; ++i)
        timeline.mark("step " + std::to_string(i % 4) + " of " + std::to_string(t % 2));
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(timeline.steps().size(), 8u);
}

}  // namespace
}  // namespace quarvane::desktop
