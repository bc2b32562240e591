/*
 * Exercises the pool with loops shorter and longer than the thread count, a loop nested in a task,
 * shutdown with work still queued, and results and exceptions handed back through futures.
 */
#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace quarvane::common {
namespace {

TEST(WorkerPool, ForEachIndexCallsEveryIndexExactlyOnce) {
  struct Case {
    unsigned threads;
    std::size_t count;
  };
  for (const Case c :
       {Case{1, 0}, Case{1, 1}, Case{1, 50}, Case{4, 1}, Case{4, 3}, Case{4, 1000}, Case{0, 20}}) {
    WorkerPool pool(c.threads);
    // One counter per index shows a skipped call as 0 and a repeated one as 2; atomic, so that two
    // racing calls would both count.
    std::vector<std::atomic<int>> calls(c.count);
    pool.for_each_index(c.count, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(calls[i].load(), 1) << c.threads << " threads, " << c.count << " indices, at " << i;
  }
}

// A task that holds the only thread still gets its loop done: the calling
// thread works through it alone.
TEST(WorkerPool, LoopInsideATaskOnAFullPoolFinishes) {
  WorkerPool pool(1);
  std::future<std::size_t> sum = pool.run([&] {
    std::atomic<std::size_t> total{0};
    pool.for_each_index(100, [&](std::size_t i) { total += i; });
    return total.load();
  });
  // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950.
  EXPECT_EQ(sum.get(), 4950u);
}

TEST(WorkerPool, TasksRunInOrderAndAllFinishBeforeThePoolEnds) {
  std::vector<int> order;
  {
    // A single thread fixes the order, and leaving the scope joins it, so `order` is read only
    // after the last write.
    WorkerPool pool(1);
    for (int i = 0; i < 20; ++i)
      pool.post([&order, i] { order.push_back(i); });
  }
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i)
    expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST(WorkerPool, RunCarriesTheResultAndTheException) {
  WorkerPool pool(2);
  std::future<int> value = pool.run([] { return 42; });
  std::future<int> failure = pool.run([]() -> int { throw std::runtime_error("no"); });
  EXPECT_EQ(value.get(), 42);
  // The exception thrown inside the task surfaces at get(), in the thread that asks for the
  // result.
  EXPECT_THROW(failure.get(), std::runtime_error);
}

}  // namespace
}  // namespace quarvane::common
