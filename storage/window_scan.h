// The candidate kernels behind find_boundary_candidates. Private to the library.
#ifndef QUARVANE_STORAGE_WINDOW_SCAN_H_
#define QUARVANE_STORAGE_WINDOW_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvane::storage::internal {

// Both append candidates of [begin, end) to `out` in no particular order.
// REQUIRES: begin >= 47.
void scan_portable(const std::uint8_t* data, std::size_t begin, std::size_t end,
                   std::vector<std::size_t>& out);
// Falls back to scan_portable for regions too short for its 16 lanes.
// REQUIRES: avx512_ifma_supported().
void scan_avx512_ifma(const std::uint8_t* data, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& out);
bool avx512_ifma_supported();
// The same with AVX2 (12 lanes of 24-bit halves). REQUIRES: avx2_supported().
void scan_avx2(const std::uint8_t* data, std::size_t begin, std::size_t end,
               std::vector<std::size_t>& out);
bool avx2_supported();

// M - B^48 mod M: adding x times it removes byte x leaving the window after
// the hash has been multiplied by B once more.
std::uint64_t leaving_factor();

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_WINDOW_SCAN_H_
