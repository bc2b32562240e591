/*
 * Passes a reply from a blocking producer to a coroutine through fields guarded by one mutex. The
 * producer waits while the pending body fills the budget; the coroutine waits on a notification
 * and takes the head, then body bytes, then the outcome.
 */
#include "desktop/local_api/upstream_pipe.h"

namespace quarvane::desktop {

bool UpstreamPipe::put_head(const HttpResponse& head) {
  {
    std::lock_guard lock(mu_);
    if (closed_)
      return false;
    head_ = head;
  }
  ready_.notify_one();
  return true;
}

bool UpstreamPipe::put_body(std::string_view piece) {
  {
    std::unique_lock lock(mu_);
    // Checked before appending, so one piece may overshoot: with a budget of 100 and 99 pending, a
    // piece of 50 is still taken.
    room_.wait(lock, [&] { return closed_ || pending_.size() < budget_; });
    if (closed_)
      return false;
    pending_.append(piece);
  }
  ready_.notify_one();
  return true;
}

void UpstreamPipe::put_outcome(Outcome outcome) {
  {
    std::lock_guard lock(mu_);
    outcome_ = std::move(outcome);
  }
  ready_.notify_one();
}

asio::awaitable<UpstreamPipe::Event> UpstreamPipe::next() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (head_) {
        Event event{Event::Kind::kHead, std::move(*head_), {}, std::nullopt};
        head_.reset();
        co_return event;
      }
      if (!pending_.empty()) {
        // Cleared first, so the swap leaves pending_ empty and ready for the producer.
        taken_.clear();
        taken_.swap(pending_);
        room_.notify_one();
        co_return Event{Event::Kind::kBody, {}, taken_, std::nullopt};
      }
      // Reached only once head and body are drained, so an early outcome cannot overtake them.
      if (outcome_)
        co_return Event{Event::Kind::kDone, {}, {}, std::move(outcome_)};
    }
    co_await ready_.notified();
  }
}

void UpstreamPipe::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Wakes a producer blocked on a full budget, which then returns false.
  room_.notify_all();
}

}  // namespace quarvane::desktop
