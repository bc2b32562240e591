// When a burst of file-system notifications has settled: every notification
// restarts a quiet period, and once a period passes without one, a burst
// that touched something the user cares about is reported once. Pure: the
// caller passes the time, so a test drives it with a clock of its own.
#ifndef QUARVANE_DESKTOP_WORKSPACE_CHANGE_DEBOUNCER_H_
#define QUARVANE_DESKTOP_WORKSPACE_CHANGE_DEBOUNCER_H_

#include <chrono>
#include <optional>
#include <utility>

namespace quarvane::desktop {

class ChangeDebouncer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChangeDebouncer(Clock::duration quiet) : quiet_(quiet) {}

  // A notification at `now`; `relevant` when it names a change to report.
  void notified(Clock::time_point now, bool relevant) {
    deadline_ = now + quiet_;
    running_ = true;
    pending_ = pending_ || relevant;
  }
  // When to look again; nothing while no period is running.
  std::optional<Clock::time_point> deadline() const {
    return running_ ? std::optional<Clock::time_point>(deadline_) : std::nullopt;
  }
  // At or after the deadline: ends the period and answers whether to report.
  bool expire(Clock::time_point now) {
    if (!running_ || now < deadline_)
      return false;
    running_ = false;
    return std::exchange(pending_, false);
  }

 private:
  Clock::duration quiet_;
  Clock::time_point deadline_{};
  bool running_ = false;
  bool pending_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CHANGE_DEBOUNCER_H_
