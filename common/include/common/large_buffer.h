// Advice to the system about a large buffer that is about to be written.
//
// A reply or an answer of tens of MiB is written once into fresh memory, and
// on a virtual machine each fault of an ordinary 4 KiB page can cost as much
// as copying the page many times over. Asking for the system's large pages
// for the buffer's interior makes the same memory arrive in a few hundred
// faults instead of thousands. The advice never changes the buffer's content
// and may be ignored; it is safe from any thread.
#ifndef QUARVANE_COMMON_LARGE_BUFFER_H_
#define QUARVANE_COMMON_LARGE_BUFFER_H_

#include <cstddef>

namespace quarvane::common {

// Buffers smaller than this are left alone: their faults cost little.
inline constexpr std::size_t kLargeBufferBytes = 8u << 20;

// Advises large pages for the whole pages inside [data, data + size) when
// size is at least kLargeBufferBytes. The memory must be the caller's
// (heap or mapped); nothing is allocated.
void advise_large_buffer(void* data, std::size_t size);

// `items.reserve(count)` for a string or a vector, then the advice for its
// room, so what is then written into it fills pages of the large kind.
// Reserve before writing: what the container held is copied into the new
// room before the advice, at ordinary pages.
template <class Container>
void reserve_large(Container& items, std::size_t count) {
  if (count <= items.capacity())
    return;
  items.reserve(count);
  advise_large_buffer(items.data(), items.capacity() * sizeof(typename Container::value_type));
}

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_LARGE_BUFFER_H_
