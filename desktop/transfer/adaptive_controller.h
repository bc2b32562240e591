// AdaptiveController: how many chunk uploads of one upload run may be in
// flight at once. It starts low, doubles while measured throughput improves
// by at least 15 %, returns to the earlier width when throughput falls,
// settles on a plateau or at the maximum, and halves after three failures in
// a row before probing again.
//
// One controller per upload run, shared by the driver and every upload task.
// Upload tasks only pass the slot gate (acquire_slot / release_slot) and may
// do so from any thread; record_success and record_error are called by the
// driver, one at a time.
#ifndef QUARVANE_DESKTOP_TRANSFER_ADAPTIVE_CONTROLLER_H_
#define QUARVANE_DESKTOP_TRANSFER_ADAPTIVE_CONTROLLER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"

namespace quarvane::desktop {

class AdaptiveController {
 public:
  using Clock = std::chrono::steady_clock;
  // The monotonic clock the measuring intervals are read from; tests pass
  // their own so no test has to sleep.
  using Now = std::function<Clock::time_point()>;

  enum class Phase { kProbing, kSettled, kBackoff };

  struct Evaluation {
    std::uint64_t slots = 0;
    double bytes_per_sec = 0;
    bool operator==(const Evaluation&) const = default;
  };

  // `parallel_uploads` is the configured width (0 counts as 1): the run
  // starts at min(p, 8) slots and never exceeds min(p, 32).
  explicit AdaptiveController(std::uint64_t parallel_uploads, Now now = nullptr);
  AdaptiveController(const AdaptiveController&) = delete;
  AdaptiveController& operator=(const AdaptiveController&) = delete;

  // The slot gate: returns once this task holds one of `slots` slots.
  asio::awaitable<void> acquire_slot();
  // Gives a held slot back and wakes one waiting task. Once per acquire.
  void release_slot();

  // A chunk of `bytes` was uploaded; every 4th success evaluates, once the
  // measuring interval covers at least 0.1 s (a shorter one goes on).
  void record_success(std::uint64_t bytes);
  // A chunk failed; the 3rd failure in a row halves the slots.
  void record_error();

  std::uint32_t slots() const { return slots_.load(); }
  std::uint32_t active() const { return active_.load(); }
  std::uint64_t max_slots() const { return max_slots_; }
  Phase phase() const;
  std::vector<Evaluation> history() const;

 private:
  void evaluate();

  Now now_;
  std::uint64_t max_slots_;
  std::atomic<std::uint32_t> slots_;
  std::atomic<std::uint32_t> active_{0};
  std::atomic<std::uint64_t> bytes_since_tick_{0};
  std::atomic<std::uint32_t> completions_{0};
  std::atomic<std::uint32_t> consecutive_errors_{0};
  WakeOneNotifier notify_;

  // Taken in this order, and only by the driver's calls; never held across
  // a suspension, so plain mutexes do.
  mutable std::mutex history_mu_;
  std::vector<Evaluation> history_;
  mutable std::mutex phase_mu_;
  Phase phase_ = Phase::kProbing;
  std::mutex tick_mu_;
  Clock::time_point last_tick_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_ADAPTIVE_CONTROLLER_H_
