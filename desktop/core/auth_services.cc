/*
 * Implements the two clocks behind the sign-in waits and assembles the default services. Both
 * clocks guard their state with a mutex and a cancelled flag that is never cleared, so sleeps
 * started after cancel_all() return false at once. The manual clock stores parked coroutines as
 * wake-ups, which advance() or cancel_all() collects under the lock and runs after releasing it.
 */
#include "desktop/core/auth_services.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

namespace quarvane::desktop {

asio::awaitable<bool> SystemAuthClock::sleep_for(std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  {
    std::lock_guard lock(mu_);
    if (cancelled_)
      co_return false;
    timers_.insert(&timer);
  }
  boost::system::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  std::lock_guard lock(mu_);
  // The set holds a pointer to a local of this coroutine, so it must go before the timer is
  // destroyed: cancel_all() dereferences what it finds there.
  timers_.erase(&timer);
  co_return !error && !cancelled_;
}

void SystemAuthClock::cancel_all() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  for (asio::steady_timer* timer : timers_)
    timer->cancel();
}

std::chrono::system_clock::time_point ManualAuthClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

asio::awaitable<bool> ManualAuthClock::sleep_for(std::chrono::seconds delay) {
  bool outcome = true;
  bool suspend = true;
  {
    std::lock_guard lock(mu_);
    if (cancelled_)
      co_return false;
    if (delay.count() <= 0)
      suspend = false;
  }
  if (!suspend)
    co_return true;
  co_await detail::suspend_until_woken([&](detail::Wakeup wake) {
    std::lock_guard lock(mu_);
    // The lock was dropped after the first check, so cancel_all() may have run since, and a
    // sleeper stored now would miss its sweep. wake() only posts the coroutine, so nothing resumes
    // under the lock.
    if (cancelled_) {
      outcome = false;
      wake();
      return;
    }
    sleepers_.push_back({now_ + delay, std::move(wake), &outcome});
    ++sleeps_;
    entered_.notify_all();
  });
  co_return outcome;
}

void ManualAuthClock::advance(std::chrono::seconds by) {
  std::vector<detail::Wakeup> due;
  {
    std::lock_guard lock(mu_);
    now_ += by;
    // A deadline equal to the new time counts as reached: moving from 100 s to 130 s wakes 130 and
    // keeps 131. The stable partition keeps the starting order that deadlines() reports.
    auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                       [&](const Sleeper& s) { return s.deadline > now_; });
    for (auto it = split; it != sleepers_.end(); ++it)
      due.push_back(std::move(it->wake));
    sleepers_.erase(split, sleepers_.end());
  }
  detail::wake_all(due);
}

void ManualAuthClock::cancel_all() {
  std::vector<detail::Wakeup> all;
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (Sleeper& s : sleepers_) {
      *s.outcome = false;
      all.push_back(std::move(s.wake));
    }
    sleepers_.clear();
  }
  detail::wake_all(all);
}

// sleeps_ is a running total that waking does not reduce; a sleep with a zero or negative delay
// adds nothing.
void ManualAuthClock::wait_for_sleeps(std::size_t count) {
  std::unique_lock lock(mu_);
  entered_.wait(lock, [&] { return sleeps_ >= count; });
}

std::vector<std::chrono::system_clock::time_point> ManualAuthClock::deadlines() const {
  std::lock_guard lock(mu_);
  std::vector<std::chrono::system_clock::time_point> out;
  for (const Sleeper& s : sleepers_)
    out.push_back(s.deadline);
  return out;
}

AuthServices make_system_auth_services() {
  AuthServices services;
  services.credentials = common::make_system_credential_store();
  services.clock = std::make_shared<SystemAuthClock>();
  services.accounts_changed = [](const AppState&) {
  };
  return services;
}

const AuthServices& system_auth_services() {
  static const AuthServices services = make_system_auth_services();
  return services;
}

}  // namespace quarvane::desktop
