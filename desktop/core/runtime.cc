#include "desktop/core/runtime.h"

#include <algorithm>
#include <thread>

namespace quarvane::desktop {

namespace {

std::size_t worker_count(std::size_t asked) {
  if (asked != 0)
    return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_count(worker_threads)),
      blocking_(blocking_threads != 0 ? blocking_threads : 2 * worker_count(worker_threads)) {}

Runtime::~Runtime() {
  join();
}

void Runtime::join() {
  // Workers first: a spawned task counts as outstanding work until it ends,
  // and a task waiting on blocking work needs the blocking pool alive.
  workers_.join();
  blocking_.join();
}

}  // namespace quarvane::desktop
