#include "storage/rolling_hash.h"

#include <algorithm>

namespace quarvane::storage {

namespace {

// h * B + byte without the 128-bit division: with 2^48 ≡ 1 (mod M) the
// remainder is a fold of the high bits onto the low 48, kept below 2^48 + 2.
inline std::uint64_t mul_add_folded(std::uint64_t h, std::uint8_t byte) {
  const Uint128 t = static_cast<Uint128>(h) * kReducedBase + byte;
  const auto lo = static_cast<std::uint64_t>(t);
  const auto hi = static_cast<std::uint64_t>(t >> 64);
  const std::uint64_t s = (lo & kModulus) + (lo >> 48) + (hi << 16);
  return (s & kModulus) + (s >> 48);
}

inline std::uint64_t canonical(std::uint64_t h) {
  return h >= kModulus ? h - kModulus : h;
}

}  // namespace

std::uint64_t window_hash(const std::uint8_t* window) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < kWindowSize; ++i)
    h = mul_add_folded(h, window[i]);
  return canonical(h);
}

void window_hashes(const std::uint8_t* const* windows, std::size_t count, std::uint64_t* out) {
  // One hash is a chain of 48 dependent multiplies; eight independent ones
  // share its latency.
  constexpr std::size_t kTogether = 8;
  for (std::size_t i = 0; i < count; i += kTogether) {
    const std::uint8_t* w[kTogether];
    for (std::size_t k = 0; k < kTogether; ++k)
      w[k] = windows[std::min(i + k, count - 1)];
    std::uint64_t h[kTogether] = {};
    for (std::size_t j = 0; j < kWindowSize; ++j) {
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kTogether; ++k)
        h[k] = mul_add_folded(h[k], w[k][j]);
    }
    for (std::size_t k = 0; k < kTogether && i + k < count; ++k)
      out[i + k] = canonical(h[k]);
  }
}

}  // namespace quarvane::storage
