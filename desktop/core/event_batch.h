// Events on their way to a page that takes them several at a time. A page
// pays for each delivery (a script to evaluate, a message to read) far more
// than for each event in it, and a tool can print hundreds of thousands of
// lines a second; so events wait here, from any thread, until the one
// delivery armed for them takes them all, oldest first. A delivery is
// bounded in bytes so that no single one stalls the page; what is left waits
// for the next.
#ifndef QUARVANE_DESKTOP_CORE_EVENT_BATCH_H_
#define QUARVANE_DESKTOP_CORE_EVENT_BATCH_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::desktop {

struct QueuedEvent {
  std::string name;
  std::string payload_json;
};

// About 3,000 lines of build output: what the page takes in a few
// milliseconds, so that it still draws every frame while a tool floods it.
inline constexpr std::size_t kMostBatchBytes = 256 * 1024;

class EventBatch {
 public:
  explicit EventBatch(std::size_t most_bytes = kMostBatchBytes) : most_bytes_(most_bytes) {}

  // Queues one event. True when no delivery is armed: the caller arms one,
  // and later events ride with it until it takes them.
  bool push(std::string_view name, std::string payload_json);

  struct Taken {
    std::vector<QueuedEvent> events;
    // Events are left: the delivery that took these stays armed and goes
    // again.
    bool more = false;
  };
  // The oldest events, in order, up to the byte bound (always at least one
  // when any wait). With none left the armed delivery is over.
  Taken take();

 private:
  std::size_t most_bytes_;
  std::mutex mu_;
  std::deque<QueuedEvent> queue_;
  bool armed_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_EVENT_BATCH_H_
