/*
 * Runs an indexed loop on the calling thread and on helper threads that sleep between batches.
 * for_each_index publishes a batch and raises the generation under the mutex, wakes the helpers,
 * takes part through work_on, then waits until the done count equals the batch size. An atomic
 * counter hands out the indices, so no two threads run the same one.
 */
#include "worker_group.h"

namespace quarvane::storage::internal {

WorkerGroup::WorkerGroup(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i)
    helpers_.emplace_back([this] { helper_loop(); });
}

WorkerGroup::~WorkerGroup() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : helpers_)
    t.join();
}

void WorkerGroup::for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn) {
  if (helpers_.empty() || count <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      fn(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->fn = &fn;
  batch->count = count;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch_ = batch;
    ++generation_;
  }
  wake_.notify_all();
  work_on(*batch);
  std::unique_lock<std::mutex> lock(mu_);
  finished_.wait(lock, [&] { return batch->done.load(std::memory_order_acquire) == count; });
  batch_.reset();
}

void WorkerGroup::work_on(Batch& batch) {
  for (;;) {
    const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.count)
      return;
    (*batch.fn)(i);
    if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.count) {
      // Taking the lock orders this wake-up after the caller's predicate check.
      std::lock_guard<std::mutex> lock(mu_);
      finished_.notify_all();
    }
  }
}

void WorkerGroup::helper_loop() {
  std::uint64_t seen = 0;
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_)
        return;
      seen = generation_;
      // Shared ownership keeps the batch alive for a helper that starts after the caller has
      // returned: it draws an index past count and leaves without touching fn.
      batch = batch_;
    }
    if (batch)
      work_on(*batch);
  }
}

}  // namespace quarvane::storage::internal
