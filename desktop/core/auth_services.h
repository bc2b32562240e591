// What the sign-in code needs from outside the shared state: the credential
// store that keeps the session tokens, the clock that decides how long a
// token has left and paces the background refresh, and the hook that tells
// the loopback endpoint which accounts are signed in.
//
// The program uses system_auth_services(); tests hand in an in-memory store
// and a ManualAuthClock so nothing waits on real time.
#ifndef QUARVANE_DESKTOP_CORE_AUTH_SERVICES_H_
#define QUARVANE_DESKTOP_CORE_AUTH_SERVICES_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/credential_store.h"
#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"

namespace quarvane::desktop {

// Wall-clock time and waits measured in it. Thread-safe.
class AuthClock {
 public:
  virtual ~AuthClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Suspends the calling task for `delay`. Returns false when the wait was
  // cut short by cancel_all() (the owner is shutting the waiter down).
  virtual asio::awaitable<bool> sleep_for(std::chrono::seconds delay) = 0;
  // Ends every wait in progress with false.
  virtual void cancel_all() = 0;
};

// The system clock; waits are steady timers on the task's executor.
class SystemAuthClock final : public AuthClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  asio::awaitable<bool> sleep_for(std::chrono::seconds delay) override;
  void cancel_all() override;

 private:
  std::mutex mu_;
  std::set<asio::steady_timer*> timers_;
  bool cancelled_ = false;
};

// A clock that moves only when told to. Waits end when advance() passes
// their deadline.
class ManualAuthClock final : public AuthClock {
 public:
  explicit ManualAuthClock(
      std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : now_(start) {}
  std::chrono::system_clock::time_point now() const override;
  asio::awaitable<bool> sleep_for(std::chrono::seconds delay) override;
  void cancel_all() override;

  // Moves the clock on and ends, before returning, every wait whose
  // deadline it reached; the woken tasks then run on their own executors.
  void advance(std::chrono::seconds by);
  // Blocks the calling (test) thread until `count` waits in all have been
  // suspended (the task is parked in its wait). No deadline: the event comes,
  // or the test runner stops a test that hangs.
  void wait_for_sleeps(std::size_t count);
  // The deadlines of the waits suspended now, in the order they began.
  std::vector<std::chrono::system_clock::time_point> deadlines() const;

 private:
  struct Sleeper {
    std::chrono::system_clock::time_point deadline;
    detail::Wakeup wake;
    bool* outcome;
  };
  mutable std::mutex mu_;
  std::condition_variable entered_;
  std::chrono::system_clock::time_point now_;
  std::vector<Sleeper> sleepers_;
  std::size_t sleeps_ = 0;
  bool cancelled_ = false;
};

struct AuthServices {
  std::shared_ptr<common::CredentialStore> credentials;
  std::shared_ptr<AuthClock> clock;
  // Called, under the state's write lock, after the set of signed-in
  // accounts changed, so the loopback endpoint's manifest can be rewritten.
  std::function<void(const AppState&)> accounts_changed;
};

// The operating system's credential store and clock; the accounts hook does
// nothing (the program that serves the loopback endpoint sets its own).
AuthServices make_system_auth_services();
// One shared instance of the above, for callers without their own.
const AuthServices& system_auth_services();

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_AUTH_SERVICES_H_
