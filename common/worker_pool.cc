/*
 * Runs queued tasks on a fixed set of threads and lets a caller spread an indexed loop over them.
 * One mutex guards the queue and the stop flag, and idle workers sleep until either changes. A
 * loop posts helpers that draw indices from a shared counter while the calling thread draws too,
 * so it does not depend on a worker being free.
 */
#include "common/worker_pool.h"

#include <algorithm>
#include <atomic>

namespace quarvane::common {

namespace {

// One for_each_index call, shared with the helpers it posted. A helper that
// starts after the last index was taken finds nothing to do and leaves.
struct Loop {
  // Points at the caller's function, which may be gone when a late helper starts. It is used only
  // for an index below count, and the caller waits until those are all done.
  const std::function<void(std::size_t)>* fn = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable finished;
  std::size_t done = 0;  // guarded by mu

  void work() {
    std::size_t mine = 0;
    for (std::size_t i = next++; i < count; i = next++) {
      (*fn)(i);
      ++mine;
    }
    if (mine == 0)
      return;
    std::lock_guard lock(mu);
    done += mine;
    if (done == count)
      finished.notify_all();
  }
};

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  // Workers empty the queue before they leave, so joining also waits for tasks still queued.
  for (std::thread& thread : threads_)
    thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty())
        return;  // stopping, and nothing is left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void WorkerPool::for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (count <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      fn(i);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->fn = &fn;
  loop->count = count;
  // The caller takes a share itself, so count - 1 helpers are enough.
  const std::size_t helpers = std::min<std::size_t>(count - 1, threads_.size());
  for (std::size_t h = 0; h < helpers; ++h)
    post([loop] { loop->work(); });
  loop->work();
  std::unique_lock lock(loop->mu);
  loop->finished.wait(lock, [&] { return loop->done == count; });
}

}  // namespace quarvane::common
