// The writes of a large reply of known length, taken off the thread that
// runs the relayed transfer. That thread only copies each piece into one of
// a few fixed buffers; a sender on another thread writes the full ones onto
// the plugin's socket, so reading TLS and writing loopback TCP (whose
// sendmsg also pays the delivery to the plugin) run side by side instead
// of in turn. With every buffer full or being sent the transfer waits, so a
// plugin that reads slowly still slows the server and memory stays flat.
//
// The head leaves with the first buffer. The transfer side (write, finish)
// is used by one thread; the sender runs on the pool given to start().
#ifndef QUARVANE_DESKTOP_LOCAL_API_SEND_RING_H_
#define QUARVANE_DESKTOP_LOCAL_API_SEND_RING_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/core/asio.h"

namespace quarvane::desktop {

class SendRing {
 public:
  // Buffers in the ring: one being filled, one being sent, one spare, so
  // neither side waits for the other while both keep pace.
  static constexpr std::size_t kBuffers = 3;

  // `socket` is a connected stream socket the ring does not own; a send
  // that cannot move a byte for `stall` fails the ring.
  SendRing(int socket, std::chrono::seconds stall, std::string head, std::size_t buffer_bytes);
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;
  // Waits for the sender, so the socket is no longer in use once it returns.
  ~SendRing();

  // Starts the sender; it holds a thread of `senders` until finish(). Comes
  // before write() and finish().
  void start(asio::thread_pool& senders);
  // False once a send failed (nothing more goes out then). Blocks while
  // every buffer is full.
  bool write(std::string_view piece);
  // Sends what is left (the head at least) and waits for the sender to end;
  // true when everything written went out.
  bool finish();

 private:
  struct Shared;
  bool hand_over();
  void queue_filling();

  std::shared_ptr<Shared> shared_;
  std::size_t filling_ = 0;  // the buffer being filled, of this side
  std::size_t used_ = 0;     // bytes in it
  bool handed_any_ = false;
  bool started_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_SEND_RING_H_
