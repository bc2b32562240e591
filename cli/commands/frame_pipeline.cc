/*
 * Makes frames on pool threads and on the sender's own thread, both drawing chunk numbers from one
 * counter under mu_, so no chunk is made twice. take() hands out a made frame, finished() moves
 * the limit forward and posts helpers again, and a helper leaves once nothing may be claimed.
 */
#include "cli/commands/frame_pipeline.h"

#include <algorithm>
#include <utility>

namespace quarvane::cli {

// ahead_ is at least 1 even when count is 0, because slots are found by i % ahead_.
FramePipeline::FramePipeline(common::WorkerPool& pool, std::size_t count, std::size_t ahead,
                             std::size_t helpers, std::function<MadeFrame(std::size_t)> make)
    : pool_(pool),
      count_(count),
      ahead_(std::max<std::size_t>(1, std::min(ahead, count))),
      max_helpers_(std::min<std::size_t>(helpers, pool.size())),
      make_(std::move(make)),
      limit_(std::min(count_, ahead_)),
      made_(ahead_) {
  std::unique_lock lock(mu_);
  start_helpers(lock);
}

FramePipeline::~FramePipeline() {
  std::unique_lock lock(mu_);
  // With limit_ lowered to next_, claim() yields nothing more. Helpers still queued must be waited
  // for too, since their tasks hold this.
  limit_ = next_;
  changed_.wait(lock, [this] { return helpers_ == 0 && in_hand_ == 0; });
}

void FramePipeline::start_helpers(std::unique_lock<std::mutex>&) {
  // One helper per chunk that may be made now, up to the number allowed;
  // the sender is the one more.
  const std::size_t wanted = std::min(limit_ - next_, max_helpers_);
  for (; helpers_ < wanted; ++helpers_)
    pool_.post([this] { help(); });
}

std::optional<std::size_t> FramePipeline::claim() {
  if (next_ >= limit_)
    return std::nullopt;
  ++in_hand_;
  return next_++;
}

void FramePipeline::make_one(std::size_t i, std::unique_lock<std::mutex>& lock) {
  // make_ runs unlocked so that several chunks can be made at once.
  lock.unlock();
  MadeFrame frame = make_(i);
  lock.lock();
  // With ahead_ at 3, chunks 4 and 7 share slot 1, but 7 can be claimed only after finished(4)
  // lifts the limit to 8, and take(4) has emptied the slot by then.
  made_[i % ahead_] = std::move(frame);
  --in_hand_;
  changed_.notify_all();
}

void FramePipeline::help() {
  std::unique_lock lock(mu_);
  while (auto i = claim())
    make_one(*i, lock);
  --helpers_;
  changed_.notify_all();
}

MadeFrame FramePipeline::take(std::size_t i) {
  std::unique_lock lock(mu_);
  std::optional<MadeFrame>& slot = made_[i % ahead_];
  while (!slot) {
    // Rather than wait, make the frame the pool has not come to yet.
    if (next_ <= i && next_ < limit_) {
      make_one(*claim(), lock);
      continue;
    }
    changed_.wait(lock);
  }
  MadeFrame frame = std::move(*slot);
  slot.reset();
  return frame;
}

void FramePipeline::finished(std::size_t i) {
  std::unique_lock lock(mu_);
  limit_ = std::min(count_, std::max(limit_, i + 1 + ahead_));
  start_helpers(lock);
}

}  // namespace quarvane::cli
