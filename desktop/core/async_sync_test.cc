#include "desktop/core/async_sync.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "desktop/core/runtime.h"

namespace quarvane::desktop {
namespace {

// Runs `n` copies of a task and waits for all of them.
template <typename MakeTask>
void run_all(Runtime& rt, int n, MakeTask make) {
  std::atomic<int> left{n};
  std::promise<void> done;
  for (int i = 0; i < n; ++i) {
    rt.spawn(
        [](auto task, std::atomic<int>* left, std::promise<void>* done) -> asio::awaitable<void> {
          co_await std::move(task);
          if (left->fetch_sub(1) == 1)
            done->set_value();
        }(make(i), &left, &done));
  }
  done.get_future().wait();
}

TEST(AsyncRwLockTest, WritersAreExclusiveAndReadersShare) {
  Runtime rt(4, 2);
  AsyncRwLocked<int> counter(0);
  std::atomic<int> inside{0}, max_inside{0}, readers_together{0};
  AsyncRwLock gate;
  run_all(rt, 400, [&](int i) -> asio::awaitable<void> {
    if (i % 4 == 0) {
      auto w = co_await counter.write();
      if (inside.fetch_add(1) != 0)
        max_inside = 99;  // anyone else inside is a fault
      int v = *w;
      co_await asio::post(co_await asio::this_coro::executor,
                          asio::use_awaitable);  // yield mid-change
      *w = v + 1;
      inside.fetch_sub(1);
    } else {
      auto r = co_await counter.read();
      readers_together.fetch_add(1);
      (void)*r;
    }
  });
  EXPECT_EQ(counter.unlocked(), 100);
  EXPECT_NE(max_inside.load(), 99);
  EXPECT_EQ(readers_together.load(), 300);
}

TEST(AsyncRwLockTest, AQueuedWriterGoesBeforeLaterReaders) {
  AsyncRwLock lock;
  auto reader = lock.try_read();
  ASSERT_TRUE(reader.owns_lock());
  Runtime rt(2, 1);
  std::promise<void> writer_done;
  std::vector<std::string> order;
  std::mutex order_mu;
  rt.spawn(
      [](AsyncRwLock& l, auto& order, auto& mu, std::promise<void>& done) -> asio::awaitable<void> {
        auto w = co_await l.write();
        std::lock_guard g(mu);
        order.push_back("writer");
        done.set_value();
      }(lock, order, order_mu, writer_done));
  // Wait until the writer is queued: then a new reader must not get in.
  while (lock.try_read().owns_lock())
    std::this_thread::yield();
  EXPECT_FALSE(lock.try_read().owns_lock());
  reader.release();
  writer_done.get_future().wait();
  EXPECT_EQ(order, std::vector<std::string>{"writer"});
}

TEST(AsyncSemaphoreTest, NeverMorePermitsOutThanExist) {
  Runtime rt(4, 2);
  AsyncSemaphore sem(3);
  std::atomic<int> out{0}, peak{0};
  run_all(rt, 200, [&](int) -> asio::awaitable<void> {
    auto permit = co_await sem.acquire();
    int now = out.fetch_add(1) + 1;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    out.fetch_sub(1);
  });
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(sem.available(), 3u);
}

TEST(WakeOneNotifierTest, ANotificationBeforeTheWaitIsKept) {
  // One context polled on this thread: poll() returns once nothing is ready
  // to run, that is once the task is parked (or done), so no wait on real
  // time is needed to tell the two apart.
  asio::io_context io;
  WakeOneNotifier notifier;
  notifier.notify_one();
  notifier.notify_one();  // at most one is kept
  int woken = 0;
  asio::co_spawn(
      io,
      [](WakeOneNotifier& n, int& woken) -> asio::awaitable<void> {
        co_await n.notified();
        ++woken;
        co_await n.notified();  // needs a fresh notification
        ++woken;
      }(notifier, woken),
      asio::detached);
  io.poll();
  EXPECT_EQ(woken, 1);
  notifier.notify_one();
  io.poll();
  EXPECT_EQ(woken, 2);
}

TEST(CancelGenerationTest, WakesEveryListenerOfAChangeAfterItStarted) {
  CancelGeneration generation;
  std::vector<int> woken;
  std::uint64_t seen = generation.current();
  generation.on_change(seen, [&] { woken.push_back(1); });
  generation.on_change(seen, [&] { woken.push_back(2); });
  auto forgotten = generation.on_change(seen, [&] { woken.push_back(3); });
  generation.forget(forgotten);
  EXPECT_TRUE(woken.empty());
  generation.advance();
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
  // A listener that saw an older value is woken at once; one that starts
  // after the change waits for the next.
  generation.on_change(seen, [&] { woken.push_back(4); });
  generation.on_change(generation.current(), [&] { woken.push_back(5); });
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 4}));
  generation.advance();
  generation.advance();
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(generation.current(), 3u);
}

TEST(RuntimeTest, RunBlockingReturnsOnTheTasksExecutor) {
  Runtime rt(2, 2);
  std::promise<std::pair<int, bool>> result;
  rt.spawn([](Runtime& rt, std::promise<std::pair<int, bool>>& out) -> asio::awaitable<void> {
    std::thread::id blocking_thread;
    int v = co_await rt.run_blocking([&] {
      blocking_thread = std::this_thread::get_id();
      return 41 + 1;
    });
    out.set_value({v, blocking_thread != std::this_thread::get_id()});
  }(rt, result));
  auto [value, other_thread] = result.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace quarvane::desktop
