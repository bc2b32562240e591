#include "storage/rolling_hash.h"

namespace quarvane::storage {

std::uint64_t window_hash(const std::uint8_t* window) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kWindowSize; ++i) h = (mul_mod(h, kReducedBase) + window[i]) % kModulus;
  return h;
}

}  // namespace quarvane::storage
