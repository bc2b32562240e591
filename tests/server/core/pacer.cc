/*
 * Splits a wait into sleeps of at most 20 ms and checks stopping before each, so a 50 ms pause
 * sleeps about 20, 20 and 10.
 */
#include "core/pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarvane::test_server {

void SleepingPacer::pause(std::int64_t ms, const std::atomic<bool>& stopping) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace quarvane::test_server
