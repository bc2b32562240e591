/*
 * Coroutine forms of a read-write lock, a semaphore, a notifier and a cancel counter, which
 * suspend the waiting coroutine instead of blocking its thread. Each keeps its state and its
 * queued wake-ups behind a mutex held only for short bookkeeping. A release hands the lock or
 * permit over under that mutex, so the resumed coroutine just wraps what it already owns. Wake-ups
 * are moved out under the mutex and called after it is released.
 */
#include "desktop/core/async_sync.h"

namespace quarvane::desktop {

namespace detail {

void wake_all(std::vector<Wakeup>& wakeups) {
  for (auto& wake : wakeups)
    wake();
  wakeups.clear();
}

}  // namespace detail

// ---- AsyncRwLock ----

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

void AsyncRwLock::Guard::release() {
  // lock_ is null before unlock runs, so a second release does nothing.
  if (lock_ != nullptr)
    std::exchange(lock_, nullptr)->unlock(exclusive_);
}

// Refusing newcomers while anyone waits keeps a stream of readers from starving a queued writer.
bool AsyncRwLock::try_acquire(bool exclusive) {
  // Caller holds mu_. Queued waiters go first, whatever kind they are.
  if (!waiters_.empty() || writer_)
    return false;
  if (exclusive) {
    if (readers_ != 0)
      return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

AsyncRwLock::Guard AsyncRwLock::try_read() {
  std::lock_guard lock(mu_);
  return try_acquire(false) ? Guard(this, false) : Guard();
}

AsyncRwLock::Guard AsyncRwLock::try_write() {
  std::lock_guard lock(mu_);
  return try_acquire(true) ? Guard(this, true) : Guard();
}

asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::read() {
  if (Guard g = try_read(); g.owns_lock())
    co_return g;
  // The lock is handed over (readers_ counted) before the wake-up is posted.
  co_await detail::suspend_until_woken([this](detail::Wakeup wake) {
    std::vector<detail::Wakeup> now;
    {
      std::lock_guard lock(mu_);
      waiters_.push_back({false, std::move(wake)});
      grant_locked(now);  // the lock may have been freed in between
    }
    detail::wake_all(now);
  });
  co_return Guard(this, false);
}

asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::write() {
  if (Guard g = try_write(); g.owns_lock())
    co_return g;
  // A release between try_write and this point finds no waiter to wake, so the queue is served
  // once more right after joining it.
  co_await detail::suspend_until_woken([this](detail::Wakeup wake) {
    std::vector<detail::Wakeup> now;
    {
      std::lock_guard lock(mu_);
      waiters_.push_back({true, std::move(wake)});
      grant_locked(now);
    }
    detail::wake_all(now);
  });
  co_return Guard(this, true);
}

void AsyncRwLock::unlock(bool exclusive) {
  std::vector<detail::Wakeup> now;
  {
    std::lock_guard lock(mu_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant_locked(now);
  }
  detail::wake_all(now);
}

void AsyncRwLock::grant_locked(std::vector<detail::Wakeup>& out) {
  // Serves in arrival order. With a free lock and the queue read, read, write, read, the two
  // leading readers enter and the writer stops the loop; it enters when both have left, and the
  // last reader follows it.
  while (!waiters_.empty() && !writer_) {
    Waiter& front = waiters_.front();
    if (front.exclusive) {
      if (readers_ != 0)
        return;
      writer_ = true;
    } else {
      ++readers_;
    }
    out.push_back(std::move(front.wake));
    waiters_.pop_front();
  }
}

// ---- AsyncSemaphore ----

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    sem_ = std::exchange(other.sem_, nullptr);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  if (sem_ != nullptr)
    std::exchange(sem_, nullptr)->give_back(1);
}

AsyncSemaphore::Permit AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (!waiters_.empty() || available_ == 0)
    return Permit();
  --available_;
  return Permit(this);
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  if (Permit p = try_acquire(); p.owns_permit())
    co_return p;
  co_await detail::suspend_until_woken([this](detail::Wakeup wake) {
    // The count is checked again under the mutex, since a permit may have come back after
    // try_acquire failed; queueing regardless could leave this coroutine asleep beside a free
    // permit.
    std::unique_lock lock(mu_);
    if (waiters_.empty() && available_ > 0) {
      --available_;
      lock.unlock();
      wake();
      return;
    }
    waiters_.push_back(std::move(wake));
  });
  co_return Permit(this);
}

std::size_t AsyncSemaphore::available() {
  std::lock_guard lock(mu_);
  return available_;
}

// While anyone waits available_ is 0, so with two waiters giving back 3 hands out two and leaves
// 1.
void AsyncSemaphore::give_back(std::size_t n) {
  std::vector<detail::Wakeup> now;
  {
    std::lock_guard lock(mu_);
    available_ += n;
    // A woken waiter owns its permit from here on.
    while (available_ > 0 && !waiters_.empty()) {
      --available_;
      now.push_back(std::move(waiters_.front()));
      waiters_.pop_front();
    }
  }
  detail::wake_all(now);
}

// ---- WakeOneNotifier ----

asio::awaitable<void> WakeOneNotifier::notified() {
  {
    std::lock_guard lock(mu_);
    if (pending_) {
      pending_ = false;
      co_return;
    }
  }
  co_await detail::suspend_until_woken([this](detail::Wakeup wake) {
    std::unique_lock lock(mu_);
    if (pending_) {  // notified between the check above and now
      pending_ = false;
      lock.unlock();
      wake();
      return;
    }
    waiters_.push_back(std::move(wake));
  });
}

void WakeOneNotifier::notify_one() {
  detail::Wakeup wake;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      // This is a flag, not a count: two calls with nobody waiting let only one later notified()
      // pass at once.
      pending_ = true;
      return;
    }
    wake = std::move(waiters_.front());
    waiters_.pop_front();
  }
  wake();
}

// ---- CancelGeneration ----

std::uint64_t CancelGeneration::current() {
  std::lock_guard lock(mu_);
  return value_;
}

void CancelGeneration::advance() {
  std::vector<detail::Wakeup> woken;
  {
    std::lock_guard lock(mu_);
    ++value_;
    // A listener fires once and is dropped; it must register again to hear the next change.
    for (auto& [id, wake] : listeners_)
      woken.push_back(std::move(wake));
    listeners_.clear();
  }
  detail::wake_all(woken);
}

CancelGeneration::ListenerId CancelGeneration::on_change(std::uint64_t seen, detail::Wakeup wake) {
  {
    std::lock_guard lock(mu_);
    // Comparing and registering under one hold of the mutex keeps advance() from slipping in
    // between. If the caller saw 4 and the value is now 5, wake runs at once on the calling
    // thread.
    if (value_ == seen) {
      ListenerId id = next_id_++;
      listeners_.emplace_back(id, std::move(wake));
      return id;
    }
  }
  wake();
  return 0;
}

// An id already woken is ignored. An advance() that has taken the wake-up out may still call it
// after this returns.
void CancelGeneration::forget(ListenerId id) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace quarvane::desktop
