// The three waiting primitives the desktop core's tasks coordinate with: an
// asynchronous read-write lock, a counting semaphore and a wake-one notifier.
// A task that has to wait suspends (co_await) instead of blocking its worker
// thread, so a few runtime threads can carry any number of waiting commands.
//
// All three are safe to use from any thread. Waiters are served first come,
// first served; a waiter is resumed on its own coroutine's executor, never
// inside the call that released it. Every object must outlive its waiters
// and the guards it handed out.
#ifndef QUARVANE_DESKTOP_CORE_ASYNC_SYNC_H_
#define QUARVANE_DESKTOP_CORE_ASYNC_SYNC_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/core/asio.h"

namespace quarvane::desktop {

namespace detail {

// A suspended coroutine waiting for its turn; resuming posts it back to its
// own executor.
using Wakeup = std::move_only_function<void()>;

// Suspends the calling coroutine until `enqueue` has handed the wake-up it is
// given to someone who calls it. `enqueue` runs inside the suspension.
template <typename Enqueue>
asio::awaitable<void> suspend_until_woken(Enqueue enqueue) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&enqueue](auto handler) {
        enqueue(Wakeup([h = std::move(handler)]() mutable { asio::post(std::move(h)); }));
      },
      asio::use_awaitable);
}

void wake_all(std::vector<Wakeup>& wakeups);

}  // namespace detail

// A fair (FIFO) read-write lock: many readers or one writer. A reader that
// arrives while a writer waits queues behind it, so writers never starve.
class AsyncRwLock {
 public:
  // Holding the lock; releases it when destroyed. Movable, not copyable.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), exclusive_(other.exclusive_) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    bool owns_lock() const { return lock_ != nullptr; }
    void release();

   private:
    friend class AsyncRwLock;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<Guard> read();
  asio::awaitable<Guard> write();
  // Take the lock only if that needs no wait; an empty guard otherwise.
  Guard try_read();
  Guard try_write();

 private:
  bool try_acquire(bool exclusive);
  void unlock(bool exclusive);
  // Hands the lock to the waiters at the front that can have it now.
  void grant_locked(std::vector<detail::Wakeup>& out);

  struct Waiter {
    bool exclusive;
    detail::Wakeup wake;
  };
  std::mutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

// A counting semaphore whose acquire suspends the task while no permit is
// free.
class AsyncSemaphore {
 public:
  // One permit; returns it when destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    bool owns_permit() const { return sem_ != nullptr; }
    void release();

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* sem) : sem_(sem) {}
    AsyncSemaphore* sem_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  asio::awaitable<Permit> acquire();
  Permit try_acquire();
  std::size_t available();

 private:
  void give_back(std::size_t n);

  std::mutex mu_;
  std::size_t available_;
  std::deque<detail::Wakeup> waiters_;
};

// Wakes one waiting task per notification. A notification that finds no
// waiter is kept (one at most) and consumed by the next wait, so a wake-up
// sent just before the wait starts is never lost.
class WakeOneNotifier {
 public:
  WakeOneNotifier() = default;
  WakeOneNotifier(const WakeOneNotifier&) = delete;
  WakeOneNotifier& operator=(const WakeOneNotifier&) = delete;

  asio::awaitable<void> notified();
  void notify_one();

 private:
  std::mutex mu_;
  bool pending_ = false;
  std::deque<detail::Wakeup> waiters_;
};

// A cancel generation: a number that only grows, each change waking every
// listener at once. A listener names the value it saw when it started and is
// woken by the first change after that, so a change made before it started
// never reaches it; it never looks at the value itself.
class CancelGeneration {
 public:
  using ListenerId = std::uint64_t;

  CancelGeneration() = default;
  CancelGeneration(const CancelGeneration&) = delete;
  CancelGeneration& operator=(const CancelGeneration&) = delete;

  std::uint64_t current();
  // Increments the value and wakes every listener.
  void advance();
  // Calls `wake` once, on the first change after `seen` (inside this call
  // when one has happened already). The id is for forget().
  ListenerId on_change(std::uint64_t seen, detail::Wakeup wake);
  // Drops a listener that has not been woken; an unknown id is ignored.
  void forget(ListenerId id);

 private:
  std::mutex mu_;
  std::uint64_t value_ = 0;
  ListenerId next_id_ = 1;
  std::vector<std::pair<ListenerId, detail::Wakeup>> listeners_;
};

// A value of type T that is only reached through an AsyncRwLock.
// `co_await locked.read()` gives a guard that reads like a const pointer,
// `co_await locked.write()` one that reads like a pointer.
template <typename T>
class AsyncRwLocked {
 public:
  template <bool kMutable>
  class Access {
   public:
    using Ref = std::conditional_t<kMutable, T&, const T&>;
    Ref operator*() const { return *value_; }
    auto* operator->() const { return &*value_; }
    void release() { guard_.release(); }

   private:
    friend class AsyncRwLocked;
    Access(AsyncRwLock::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncRwLock::Guard guard_;
    std::conditional_t<kMutable, T*, const T*> value_;
  };
  using ReadAccess = Access<false>;
  using WriteAccess = Access<true>;

  template <typename... Args>
  explicit AsyncRwLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  asio::awaitable<ReadAccess> read() { co_return ReadAccess(co_await lock_.read(), &value_); }
  asio::awaitable<WriteAccess> write() { co_return WriteAccess(co_await lock_.write(), &value_); }

  // For start-up and tests, before any task exists: the value without the lock.
  T& unlocked() { return value_; }

 private:
  AsyncRwLock lock_;
  T value_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_ASYNC_SYNC_H_
