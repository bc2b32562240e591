// The moments of the program's start, each the time since the process was
// launched: what the window did first and how long each step took, kept so
// the start-up benchmark can say where the time goes. A step is kept the
// first time it is reached; later marks of it change nothing, and so do
// marks past the first kCapacity steps, so a long run keeps no more.
#ifndef QUARVANE_DESKTOP_SHELL_START_TIMELINE_H_
#define QUARVANE_DESKTOP_SHELL_START_TIMELINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvane::desktop {

class StartTimeline {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 64;

  // `launched`: when the process was started, by whoever started it; the
  // moment of construction stands in when that is unknown.
  explicit StartTimeline(Clock::time_point launched = Clock::now());

  // From any thread.
  void mark(std::string_view step);
  std::int64_t ms_since_launch() const;
  // The wall-clock instant of the launch in milliseconds since the epoch,
  // to place the page's own times (which count from its time origin, an
  // instant of the wall clock) on this timeline.
  double launch_epoch_ms() const { return launch_epoch_ms_; }
  // The steps in the order they were reached, each with its time.
  std::vector<std::pair<std::string, std::int64_t>> steps() const;

 private:
  Clock::time_point launched_;
  double launch_epoch_ms_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> steps_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_START_TIMELINE_H_
