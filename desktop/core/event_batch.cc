/*
 * Keeps a queue and its armed flag in step under one lock, so no event is left waiting without a
 * delivery due.
 */
#include "desktop/core/event_batch.h"

#include <utility>

namespace quarvane::desktop {

bool EventBatch::push(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mu_);
  queue_.push_back(QueuedEvent{std::string(name), std::move(payload_json)});
  // exchange yields the old flag, so only the push that finds it false returns true.
  return !std::exchange(armed_, true);
}

EventBatch::Taken EventBatch::take() {
  Taken taken;
  std::lock_guard lock(mu_);
  std::size_t bytes = 0;
  while (!queue_.empty()) {
    QueuedEvent& next = queue_.front();
    std::size_t size = next.name.size() + next.payload_json.size();
    if (!taken.events.empty() && bytes + size > most_bytes_)
      break;
    bytes += size;
    taken.events.push_back(std::move(next));
    queue_.pop_front();
  }
  taken.more = !queue_.empty();
  armed_ = taken.more;
  return taken;
}

}  // namespace quarvane::desktop
