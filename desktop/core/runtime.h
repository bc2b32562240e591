// The desktop core's asynchronous runtime: a pool of worker threads on which
// command tasks run as coroutines, and a separate pool for blocking work
// (file system, credential store, synchronous HTTP), so a slow disk or server
// never takes a worker from the other commands.
//
// Thread-safe. The destructor stops accepting work and joins both pools;
// tasks still suspended at that point are destroyed without resuming.
#ifndef QUARVANE_DESKTOP_CORE_RUNTIME_H_
#define QUARVANE_DESKTOP_CORE_RUNTIME_H_

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>

#include "desktop/core/asio.h"

namespace quarvane::desktop {

class Runtime {
 public:
  // Zero threads means one per processor (at least two); the blocking pool
  // defaults to twice that, since its threads mostly wait.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Starts `task` (an asio::awaitable<void>) detached on the workers; nobody
  // waits for it. An exception escaping the task is dropped: tasks are
  // expected to report their own failures.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(workers_, std::move(task), asio::detached);
  }

  // Runs `fn` on the blocking pool and resumes the calling task with its
  // result on the task's own executor. `fn` must not throw across this call
  // in normal operation; if it does, the exception is rethrown in the task.
  template <typename Fn>
  asio::awaitable<std::invoke_result_t<Fn&>> run_blocking(Fn fn);

  // Waits until both pools are idle and their threads have ended; after
  // this the runtime accepts no more work. Called by the destructor.
  void join();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn&>> Runtime::run_blocking(Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  constexpr bool kVoid = std::is_void_v<Result>;
  std::optional<std::conditional_t<kVoid, bool, Result>> result;
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, &fn, &result, &failure](auto handler) {
        asio::post(blocking_, [&fn, &result, &failure, h = std::move(handler)]() mutable {
          try {
            if constexpr (kVoid) {
              fn();
              result.emplace(true);
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          asio::post(std::move(h));  // back to the task's own executor
        });
      },
      asio::use_awaitable);
  if (failure)
    std::rethrow_exception(failure);
  if constexpr (!kVoid)
    co_return std::move(*result);
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_RUNTIME_H_
