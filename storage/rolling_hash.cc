#include "storage/rolling_hash.h"

namespace quarvane::storage {

std::uint64_t window_hash(const std::uint8_t* window) {
  // Every SIMD lane starts from one of these, so it avoids the 128-bit
  // division: with 2^48 ≡ 1 (mod M) the remainder is a fold of the high bits
  // onto the low 48, kept below 2^48 + 2 and made canonical at the end.
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kWindowSize; ++i) {
    const Uint128 t = static_cast<Uint128>(h) * kReducedBase + window[i];
    const auto lo = static_cast<std::uint64_t>(t);
    const auto hi = static_cast<std::uint64_t>(t >> 64);
    const std::uint64_t s = (lo & kModulus) + (lo >> 48) + (hi << 16);
    h = (s & kModulus) + (s >> 48);
  }
  return h >= kModulus ? h - kModulus : h;
}

}  // namespace quarvane::storage
