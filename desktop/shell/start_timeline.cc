#include "desktop/shell/start_timeline.h"

#include <algorithm>

namespace quarvane::desktop {

StartTimeline::StartTimeline(Clock::time_point launched) : launched_(launched) {
  // Both clocks read together, so the launch's place on the wall clock is
  // off by no more than the time between the two readings.
  auto steady_now = Clock::now();
  auto wall_now = std::chrono::system_clock::now();
  auto since_launch = std::chrono::duration<double, std::milli>(steady_now - launched_);
  launch_epoch_ms_ =
      std::chrono::duration<double, std::milli>(wall_now.time_since_epoch()).count() -
      since_launch.count();
}

void StartTimeline::mark(std::string_view step) {
  std::int64_t at = ms_since_launch();
  std::lock_guard lock(mutex_);
  if (steps_.size() >= kCapacity ||
      std::ranges::any_of(steps_, [&](const auto& s) { return s.first == step; }))
    return;
  steps_.emplace_back(step, at);
}

std::int64_t StartTimeline::ms_since_launch() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched_).count();
}

std::vector<std::pair<std::string, std::int64_t>> StartTimeline::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

}  // namespace quarvane::desktop
