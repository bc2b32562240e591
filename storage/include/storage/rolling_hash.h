// The rolling hash of the chunking rule: a polynomial hash of the last 48
// bytes modulo M = 2^48 - 1. RollingHash is the reference per-byte step; the
// fast boundary search (storage/boundary_search.h) must agree with it at every
// position. A RollingHash belongs to one caller; it has no shared state.
#ifndef QUARVANE_STORAGE_ROLLING_HASH_H_
#define QUARVANE_STORAGE_ROLLING_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarvane::storage {

inline constexpr std::size_t kWindowSize = 48;
inline constexpr std::uint64_t kModulus = 0xFFFF'FFFF'FFFFULL;  // 2^48 - 1
// The base as written in the format; only its residue matters.
inline constexpr std::uint64_t kBase = 0x3DA3'358B'4DC1'73ULL;
inline constexpr std::uint64_t kReducedBase = 0xA335'8B4D'C1B0ULL;
// B^47 mod M: the weight of the byte about to leave the window.
inline constexpr std::uint64_t kRemovalFactor = 0x4CE7'9BBB'BE25ULL;

// The compiler's 128-bit integer, for exact products of 64-bit values.
__extension__ typedef unsigned __int128 Uint128;

// (a * b) mod M with the product formed exactly in 128 bits.
constexpr std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>(static_cast<Uint128>(a) * b % kModulus);
}

// base^exponent mod M by square-and-multiply.
constexpr std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  base %= kModulus;
  while (exponent != 0) {
    if (exponent & 1)
      result = mul_mod(result, base);
    base = mul_mod(base, base);
    exponent >>= 1;
  }
  return result;
}

static_assert(kBase % kModulus == kReducedBase);
static_assert(pow_mod(kReducedBase, kWindowSize - 1) == kRemovalFactor);

class RollingHash {
 public:
  // A fresh state: empty window, hash 0.
  RollingHash() = default;

  // Adds `byte`, dropping the byte that leaves the window once 48 are held.
  void roll(std::uint8_t byte) {
    if (full_)
      hash_ = (hash_ + kModulus - mul_mod(window_[pos_], pow_)) % kModulus;
    hash_ = mul_mod(hash_, kBase);
    hash_ = (hash_ + byte) % kModulus;
    window_[pos_] = byte;
    pos_ = (pos_ + 1) % kWindowSize;
    if (pos_ == 0)
      full_ = true;
  }

  // Back to the fresh state, as at a chunk start.
  void reset() { *this = RollingHash(); }

  // Always below M.
  std::uint64_t hash() const { return hash_; }

 private:
  std::array<std::uint8_t, kWindowSize> window_{};
  std::uint64_t hash_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t pow_ = pow_mod(kReducedBase, kWindowSize - 1);
  bool full_ = false;
};

// The hash of the 48 bytes at `window` (oldest first), as RollingHash holds
// it after rolling them.
std::uint64_t window_hash(const std::uint8_t* window);

// window_hash of each of windows[0..count) into out[0..count), faster than
// one at a time.
void window_hashes(const std::uint8_t* const* windows, std::size_t count, std::uint64_t* out);

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_ROLLING_HASH_H_
