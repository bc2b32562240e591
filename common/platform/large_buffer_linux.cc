#include "common/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace quarvane::common {

void advise_large_buffer(void* data, std::size_t size) {
  // The size of a transparent huge page on x86-64; other sizes only make
  // the interior smaller.
  constexpr std::uintptr_t kLargePage = 2u << 20;
  if (data == nullptr || size < kLargeBufferBytes)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
  if (end <= first)
    return;
  // Advice only: a kernel without transparent huge pages refuses it, and the
  // buffer then fills page by page as before.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace quarvane::common
