// Test data for the chunking tests: seeded random bytes, a 48-byte window
// that hashes to a boundary, and the chunking rule written out byte by byte
// over RollingHash as the reference every fast path must match.
#ifndef QUARVANE_STORAGE_CHUNK_TEST_DATA_H_
#define QUARVANE_STORAGE_CHUNK_TEST_DATA_H_

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "storage/boundary_search.h"
#include "storage/rolling_hash.h"

namespace quarvane::storage::testdata {

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> v(n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t r = rng();
    for (int b = 0; b < 8; ++b)
      v[i + b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  for (; i < n; ++i)
    v[i] = static_cast<std::uint8_t>(rng());
  return v;
}

// 48 bytes whose window hash has its low 20 bits set, found by rolling the
// reference hash over seeded random bytes (about a million steps).
inline const std::vector<std::uint8_t>& boundary_window() {
  static const std::vector<std::uint8_t> window = [] {
    std::mt19937_64 rng(20260101);
    std::vector<std::uint8_t> ring(kWindowSize);
    RollingHash h;
    for (std::uint64_t i = 0;; ++i) {
      const auto b = static_cast<std::uint8_t>(rng());
      ring[i % kWindowSize] = b;
      h.roll(b);
      if (i + 1 >= kWindowSize && is_boundary_hash(h.hash())) {
        std::vector<std::uint8_t> w(kWindowSize);
        for (std::size_t k = 0; k < kWindowSize; ++k)
          w[k] = ring[(i + 1 + k) % kWindowSize];
        return w;
      }
    }
  }();
  return window;
}

// Copies the boundary window so that it ends at byte `end_index` (inclusive).
inline void plant_boundary(std::vector<std::uint8_t>& data, std::size_t end_index) {
  const auto& w = boundary_window();
  std::copy(w.begin(), w.end(),
            data.begin() + static_cast<std::ptrdiff_t>(end_index + 1 - kWindowSize));
}

// The rule as the format states it: one RollingHash rolled over every byte,
// reset at every cut. Returns each chunk's end offset.
inline std::vector<std::uint64_t> reference_ends(std::span<const std::uint8_t> data) {
  std::vector<std::uint64_t> ends;
  if (data.empty())
    return ends;
  if (data.size() <= kMinChunkSize)
    return {data.size()};
  RollingHash h;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    h.roll(data[i]);
    const std::uint64_t len = i + 1 - start;
    if (len >= kMinChunkSize && (len >= kMaxChunkSize || is_boundary_hash(h.hash()))) {
      ends.push_back(i + 1);
      start = i + 1;
      h.reset();
    }
  }
  if (start < data.size())
    ends.push_back(data.size());
  return ends;
}

// Every position whose 48-byte window is a boundary, by the reference hash.
inline std::vector<std::size_t> reference_candidates(std::span<const std::uint8_t> data,
                                                     std::size_t begin, std::size_t end) {
  std::vector<std::size_t> found;
  RollingHash h;
  for (std::size_t p = begin - (kWindowSize - 1); p < end; ++p) {
    h.roll(data[p]);
    if (p >= begin && is_boundary_hash(h.hash()))
      found.push_back(p);
  }
  return found;
}

}  // namespace quarvane::storage::testdata

#endif  // QUARVANE_STORAGE_CHUNK_TEST_DATA_H_
