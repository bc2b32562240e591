// Pacer: how the server waits when it is told to be slow (the latency before
// a reply, the pace of a limited bandwidth, a stalled reply). The server's
// own sleeps; a test can hand one that notes each wait and returns at once,
// and so see what the server waited for without timing it.
#ifndef QUARVANE_TESTS_SERVER_CORE_PACER_H_
#define QUARVANE_TESTS_SERVER_CORE_PACER_H_

#include <atomic>
#include <cstdint>

namespace quarvane::test_server {

class Pacer {
 public:
  virtual ~Pacer() = default;
  // Waits `ms`, or less once `stopping` is set. Called from any thread.
  virtual void pause(std::int64_t ms, const std::atomic<bool>& stopping) = 0;
};

// Sleeps in short steps, so a server that stops ends a stall at once.
class SleepingPacer final : public Pacer {
 public:
  void pause(std::int64_t ms, const std::atomic<bool>& stopping) override;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_PACER_H_
