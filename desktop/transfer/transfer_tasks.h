// Small pieces the transfer engine's tasks coordinate with: running blocking
// work on a chosen thread pool from a coroutine, and a queue of finished
// results that one task drains as they arrive.
#ifndef QUARVANE_DESKTOP_TRANSFER_TRANSFER_TASKS_H_
#define QUARVANE_DESKTOP_TRANSFER_TRANSFER_TASKS_H_

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"

namespace quarvane::desktop {

// Runs `fn` on `pool` and resumes the caller on its own executor with the
// result; an exception of `fn` is rethrown in the caller.
template <typename Executor, typename Fn>
asio::awaitable<std::invoke_result_t<Fn&>> run_on(Executor pool, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  std::optional<Result> result;
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&pool, &fn, &result, &failure](auto handler) {
        asio::post(pool, [&fn, &result, &failure, h = std::move(handler)]() mutable {
          try {
            result.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(std::move(h));
        });
      },
      asio::use_awaitable);
  if (failure)
    std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Results pushed by any number of tasks, taken by one task in arrival order.
template <typename T>
class CompletionQueue {
 public:
  void push(T value) {
    {
      std::scoped_lock lock(mu_);
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // Waits for the next result. One consumer only.
  asio::awaitable<T> pop() {
    for (;;) {
      {
        std::scoped_lock lock(mu_);
        if (!items_.empty()) {
          T value = std::move(items_.front());
          items_.pop_front();
          co_return value;
        }
      }
      // A push between the check and the wait leaves its notification stored.
      co_await ready_.notified();
    }
  }

 private:
  std::mutex mu_;
  std::deque<T> items_;
  WakeOneNotifier ready_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_TRANSFER_TASKS_H_
