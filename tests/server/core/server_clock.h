// ServerClock: the server's idea of "now", in whole seconds since 1970, with
// an offset tests can move forward so tokens and locks expire without
// waiting. Safe to use from any thread.
#ifndef QUARVANE_TESTS_SERVER_CORE_SERVER_CLOCK_H_
#define QUARVANE_TESTS_SERVER_CORE_SERVER_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace quarvane::test_server {

class ServerClock {
 public:
  std::int64_t now() const {
    auto real = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return real + offset_.load(std::memory_order_relaxed);
  }
  void advance(std::int64_t seconds) { offset_.fetch_add(seconds, std::memory_order_relaxed); }
  std::int64_t offset() const { return offset_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> offset_{0};
};

// RFC 3339 in UTC with a "Z", e.g. "2026-01-02T03:04:05Z".
std::string format_rfc3339(std::int64_t unix_seconds);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_SERVER_CLOCK_H_
