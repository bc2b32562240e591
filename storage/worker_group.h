// WorkerGroup: a few threads owned by one chunking call, so the call's
// parallelism is what its caller asked for and nothing outlives it. Private to
// the library. for_each_index is called from the owning thread only.
#ifndef QUARVANE_STORAGE_WORKER_GROUP_H_
#define QUARVANE_STORAGE_WORKER_GROUP_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvane::storage::internal {

class WorkerGroup {
 public:
  // `threads` counts the calling thread: 1 spawns nothing.
  explicit WorkerGroup(unsigned threads);
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Calls fn(i) once for every i in [0, count), spread over the group and the
  // calling thread; returns when every call has returned. fn must not throw.
  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& fn);

 private:
  // One for_each_index call. Helpers that wake late find it used up and
  // leave it alone, so the caller never waits for a thread that has no work.
  struct Batch {
    const std::function<void(std::size_t)>* fn;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
  };

  void helper_loop();
  void work_on(Batch& batch);

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::shared_ptr<Batch> batch_;  // guarded by mu_
  std::uint64_t generation_ = 0;  // guarded by mu_
  bool stop_ = false;             // guarded by mu_
  std::vector<std::thread> helpers_;
};

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_WORKER_GROUP_H_
