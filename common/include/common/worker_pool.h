// WorkerPool: a fixed set of threads shared by one program run, for work that
// would otherwise start threads of its own. Tasks run in the order they were
// posted. for_each_index spreads a loop over the pool and works on it from
// the calling thread too, so a task already on the pool may call it without
// waiting for a thread to come free, and a loop never waits on a thread that
// has not started its share.
#ifndef QUARVANE_COMMON_WORKER_POOL_H_
#define QUARVANE_COMMON_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvane::common {

class WorkerPool {
 public:
  // At least one thread, whatever `threads` says.
  explicit WorkerPool(unsigned threads);
  // Runs every task posted so far to its end, then stops the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Runs `task` on a pool thread. The task must not throw.
  void post(std::function<void()> task);

  // Runs `fn` on a pool thread; its result (or exception) arrives through the
  // future.
  template <class Fn>
  auto run(Fn fn) -> std::future<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
    std::future<Result> result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }

  // Calls fn(i) once for every i in [0, count), on the calling thread and on
  // as many pool threads as are free to help; returns when every call has
  // returned. fn must not throw.
  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn);

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool stop_ = false;                        // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_WORKER_POOL_H_
