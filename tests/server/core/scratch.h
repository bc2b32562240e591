// Scratch memory that requests reuse instead of allocating: a process's first
// touch of a fresh page costs far more than the copy into it (under
// virtualisation, tens of microseconds a page), so a server that allocated a
// buffer per chunk would spend its time faulting pages in, not moving bytes.
// A pool hands out idle objects (making one when none is idle) and takes them
// back when the lease ends; safe for any number of threads.
#ifndef QUARVANE_TESTS_SERVER_CORE_SCRATCH_H_
#define QUARVANE_TESTS_SERVER_CORE_SCRATCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace quarvane::test_server {

// Bytes that grow without being cleared first: only what is written is
// touched, and a buffer that has grown once stays that large.
class ScratchBuffer {
 public:
  std::uint8_t* data() { return bytes_.get(); }
  std::span<const std::uint8_t> view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Forgets the content; room for at least `size` bytes, old content lost
  // if it has to grow.
  void reset(std::size_t size) {
    size_ = 0;
    if (size > capacity_) {
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
  }
  // Makes the content `size` bytes long (reset first when growing).
  void resize_for_overwrite(std::size_t size) {
    if (size > capacity_)
      reset(size);
    size_ = size;
  }
  void append(const void* data, std::size_t size) {
    if (size == 0)
      return;
    if (size_ + size > capacity_) {
      std::size_t grown = std::max(size_ + size, capacity_ * 2);
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
      if (size_ > 0)
        std::memcpy(bigger.get(), bytes_.get(), size_);
      bytes_ = std::move(bigger);
      capacity_ = grown;
    }
    std::memcpy(bytes_.get() + size_, data, size);
    size_ += size;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Whether a buffer is worth pooling again: one that grew past what any chunk
// of either client needs (8 MiB) was for an odd request and is let go.
inline bool usual_scratch(const ScratchBuffer& buffer) {
  return buffer.capacity() <= (std::size_t{8} << 20);
}

template <class T>
class ScratchPool {
 public:
  // `keep(object)` false: the object is dropped instead of pooled again (for
  // a buffer that grew far past the usual size).
  explicit ScratchPool(bool (*keep)(const T&) = nullptr) : keep_(keep) {}

  struct Return {
    ScratchPool* pool;
    void operator()(T* object) const { pool->give_back(std::unique_ptr<T>(object)); }
  };
  using Lease = std::unique_ptr<T, Return>;

  Lease lease() {
    std::lock_guard lock(mu_);
    if (idle_.empty())
      return Lease(new T, Return{this});
    Lease lease(idle_.back().release(), Return{this});
    idle_.pop_back();
    return lease;
  }

 private:
  void give_back(std::unique_ptr<T> object) {
    if (keep_ != nullptr && !keep_(*object))
      return;
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(object));
  }

  bool (*keep_)(const T&);
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_SCRATCH_H_
