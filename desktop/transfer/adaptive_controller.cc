/*
 * Turns the driver's reports of finished and failed chunks into a width for the slot gate. Upload
 * tasks pass the gate by raising an atomic count. Every fourth success leads into evaluate(),
 * which makes a sample from the bytes since the last tick, compares it with the latest one taken
 * at fewer slots, and then widens, reverts or settles. Failures in a row halve the width instead
 * and start a backoff, which the next sample ends without changing the width.
 */
#include "desktop/transfer/adaptive_controller.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/transfer/log_targets.h"

namespace quarvane::desktop {
namespace {

constexpr std::uint64_t kStartSlots = 8;
constexpr std::uint64_t kMaxSlots = 32;
constexpr std::uint32_t kEvaluateEvery = 4;
constexpr std::uint32_t kErrorsForBackoff = 3;
constexpr double kMinInterval = 0.1;  // seconds
constexpr double kScaleUpGain = 0.15;
// For log text only; the decisions compare plain bytes per second.
constexpr double kBytesPerMb = 1048576.0;

}  // namespace

// A width of 20 gives a maximum of 20 and a start of 8; a width of 3 gives 3 for both. last_tick_
// calls now_, so now_ has to stay declared before it.
AdaptiveController::AdaptiveController(std::uint64_t parallel_uploads, Now now)
    : now_(now ? std::move(now) : Now([] { return Clock::now(); })),
      max_slots_(std::min(std::max<std::uint64_t>(parallel_uploads, 1), kMaxSlots)),
      slots_(static_cast<std::uint32_t>(
          std::min(std::max<std::uint64_t>(parallel_uploads, 1), kStartSlots))),
      last_tick_(now_()) {
  log::info(kAdaptiveLogTarget, fmt::format("Adaptive upload: starting at {} slots (max {})",
                                            slots_.load(), max_slots_));
}

asio::awaitable<void> AdaptiveController::acquire_slot() {
  for (;;) {
    std::uint32_t active = active_.load();
    if (active >= slots_.load()) {
      // A release between the check and the wait is kept by the notifier,
      // so this wait cannot miss the slot that opens the gate.
      co_await notify_.notified();
      continue;
    }
    // Claims the slot only if the count is still the one checked above. When two tasks both read 7
    // of 8, one writes 8; the other fails, loops, reads 8 and waits.
    if (active_.compare_exchange_weak(active, active + 1))
      co_return;
  }
}

void AdaptiveController::release_slot() {
  // Lowered before the wake-up, so the woken task finds the free slot when it checks again.
  active_.fetch_sub(1);
  notify_.notify_one();
}

void AdaptiveController::record_success(std::uint64_t bytes) {
  consecutive_errors_.store(0);
  bytes_since_tick_.fetch_add(bytes);
  if (completions_.fetch_add(1) + 1 < kEvaluateEvery)
    return;
  evaluate();
}

void AdaptiveController::evaluate() {
  std::scoped_lock lock(history_mu_, phase_mu_, tick_mu_);
  // Zeroed even when the interval proves too short, so the next attempt comes after four more
  // successes.
  completions_.store(0);
  const Clock::time_point now = now_();
  const double elapsed = std::chrono::duration<double>(now - last_tick_).count();
  // Too short an interval says little about the link, so it runs on, bytes
  // and all, until it covers 0.1 s. Dropping it instead would freeze the
  // width on exactly the fast links where four chunks always finish sooner.
  if (elapsed < kMinInterval)
    return;
  const std::uint64_t bytes = bytes_since_tick_.exchange(0);
  last_tick_ = now;

  const double throughput = static_cast<double>(bytes) / elapsed;
  const std::uint64_t s = slots_.load();
  history_.push_back({s, throughput});

  switch (phase_) {
    case Phase::kSettled:
      return;
    case Phase::kBackoff:
      consecutive_errors_.store(0);
      phase_ = Phase::kProbing;
      log::info(kAdaptiveLogTarget,
                fmt::format("Adaptive: backoff complete, re-entering slow-start at {}", s));
      return;
    case Phase::kProbing:
      break;
  }

  const Evaluation* earlier = nullptr;
  // Starts just before the sample added above and skips equal or greater widths: after a halving
  // from 16 to 8, the old 16-slot sample is not compared.
  for (auto it = history_.rbegin() + 1; it != history_.rend(); ++it) {
    if (it->slots < s) {
      earlier = &*it;
      break;
    }
  }
  const std::uint64_t doubled = std::min(2 * s, max_slots_);
  if (earlier == nullptr) {
    if (doubled > s) {
      slots_.store(static_cast<std::uint32_t>(doubled));
      log::info(kAdaptiveLogTarget, fmt::format("Adaptive: initial probe {} -> {} ({:.1f} MB/s)", s,
                                                doubled, throughput / kBytesPerMb));
    }
    return;
  }
  // The floor of 1.0 avoids dividing by zero: going from 0 to 4 bytes/s counts as a gain of 4.
  const double gain = (throughput - earlier->bytes_per_sec) / std::max(earlier->bytes_per_sec, 1.0);
  if (gain >= kScaleUpGain) {
    if (doubled > s) {
      slots_.store(static_cast<std::uint32_t>(doubled));
      log::info(kAdaptiveLogTarget,
                fmt::format("Adaptive: scaling up {} -> {} (improvement: {:.1f}%)", s, doubled,
                            gain * 100));
    } else {
      phase_ = Phase::kSettled;
      log::info(kAdaptiveLogTarget,
                fmt::format("Adaptive: reached max concurrency {} ({:.1f} MB/s)", s,
                            throughput / kBytesPerMb));
    }
  } else if (gain < 0) {
    // Any drop reverts, however small: 16 MB/s at 8 slots, then 12 MB/s at 16, is a gain of -0.25
    // and leads back to 8.
    slots_.store(static_cast<std::uint32_t>(earlier->slots));
    phase_ = Phase::kSettled;
    log::info(kAdaptiveLogTarget,
              fmt::format("Adaptive: throughput regressed, reverting {} -> {} ({:.1f}%)", s,
                          earlier->slots, gain * 100));
  } else {
    phase_ = Phase::kSettled;
    log::info(kAdaptiveLogTarget,
              fmt::format("Adaptive: plateau at {} slots ({:.1f} MB/s, +{:.1f}%)", s,
                          throughput / kBytesPerMb, gain * 100));
  }
}

void AdaptiveController::record_error() {
  const std::uint32_t errors = consecutive_errors_.fetch_add(1) + 1;
  if (errors < kErrorsForBackoff)
    return;
  std::scoped_lock lock(phase_mu_);
  const std::uint32_t old_slots = slots_.load();
  // Repeated halving takes 8 to 4, 2 and 1, then stays at 1, because a width of 0 would shut the
  // gate for good.
  const std::uint32_t new_slots = std::max<std::uint32_t>(old_slots / 2, 1);
  slots_.store(new_slots);
  consecutive_errors_.store(0);
  phase_ = Phase::kBackoff;
  log::warn(kAdaptiveLogTarget, fmt::format("Adaptive: {} errors, reducing concurrency {} -> {}",
                                            errors, old_slots, new_slots));
}

AdaptiveController::Phase AdaptiveController::phase() const {
  std::scoped_lock lock(phase_mu_);
  return phase_;
}

std::vector<AdaptiveController::Evaluation> AdaptiveController::history() const {
  std::scoped_lock lock(history_mu_);
  return history_;
}

}  // namespace quarvane::desktop
