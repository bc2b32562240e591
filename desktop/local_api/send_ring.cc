#include "desktop/local_api/send_ring.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "desktop/local_api/socket_send.h"

namespace quarvane::desktop {

// What both sides share. Buffers are sent in the order they were filled:
// `queued` full ones from `next_send` on; the one being sent stays queued
// until its send has ended, so the transfer never refills it meanwhile.
struct SendRing::Shared {
  int socket;
  std::chrono::seconds stall;
  std::string head;  // until the first send
  std::size_t buffer_bytes;
  std::array<std::unique_ptr<char[]>, kBuffers> buffers;
  std::array<std::size_t, kBuffers> lengths{};

  std::mutex mu;
  std::condition_variable changed;
  std::size_t next_send = 0;
  std::size_t queued = 0;
  bool closing = false;      // nothing more will be queued
  bool sender_done = false;  // the sender no longer touches the socket
  std::atomic<bool> failed = false;

  void send_queued();
};

void SendRing::Shared::send_queued() {
  std::unique_lock lock(mu);
  for (;;) {
    changed.wait(lock, [&] { return queued > 0 || closing; });
    if (queued == 0)
      break;
    const std::size_t index = next_send;
    lock.unlock();
    const std::string_view parts[] = {head, {buffers[index].get(), lengths[index]}};
    const bool sent = send_all(socket, stall, parts);
    head.clear();
    lock.lock();
    if (!sent) {
      failed = true;
      break;
    }
    next_send = (next_send + 1) % kBuffers;
    --queued;
    changed.notify_all();
  }
  sender_done = true;
  changed.notify_all();
}

SendRing::SendRing(int socket, std::chrono::seconds stall, std::string head,
                   std::size_t buffer_bytes)
    : shared_(std::make_shared<Shared>()) {
  shared_->socket = socket;
  shared_->stall = stall;
  shared_->head = std::move(head);
  shared_->buffer_bytes = buffer_bytes;
  for (auto& buffer : shared_->buffers)
    buffer = std::make_unique_for_overwrite<char[]>(buffer_bytes);
}

SendRing::~SendRing() {
  if (!started_)
    return;
  // The sender keeps the shared part alive; only the socket must be free.
  std::unique_lock lock(shared_->mu);
  shared_->closing = true;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->sender_done; });
}

void SendRing::start(asio::thread_pool& senders) {
  started_ = true;
  asio::post(senders, [shared = shared_] { shared->send_queued(); });
}

bool SendRing::write(std::string_view piece) {
  Shared& s = *shared_;
  while (!piece.empty()) {
    if (s.failed)
      return false;
    const std::size_t n = std::min(piece.size(), s.buffer_bytes - used_);
    std::memcpy(s.buffers[filling_].get() + used_, piece.data(), n);
    used_ += n;
    piece.remove_prefix(n);
    if (used_ == s.buffer_bytes && !hand_over())
      return false;
  }
  return !s.failed;
}

// Queues the buffer being filled and waits for a free one.
bool SendRing::hand_over() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  queue_filling();
  s.changed.wait(lock, [&] { return s.queued < kBuffers || s.failed || s.sender_done; });
  if (s.failed || s.sender_done)
    return false;
  filling_ = (s.next_send + s.queued) % kBuffers;
  used_ = 0;
  return true;
}

// Under the lock.
void SendRing::queue_filling() {
  shared_->lengths[filling_] = used_;
  ++shared_->queued;
  handed_any_ = true;
  shared_->changed.notify_all();
}

bool SendRing::finish() {
  Shared& s = *shared_;
  if (!started_)
    return false;
  std::unique_lock lock(s.mu);
  // The last buffer needs no room after it; an empty one still carries the
  // head when nothing went yet.
  if (!s.failed && (used_ > 0 || !handed_any_))
    queue_filling();
  s.closing = true;
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.sender_done; });
  return !s.failed;
}

}  // namespace quarvane::desktop
