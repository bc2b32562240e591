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
// Falls back to scan_portable for regions too short for its 32 lanes.
// REQUIRES: avx512_ifma_supported().
void scan_avx512_ifma(const std::uint8_t* data, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& out);
bool avx512_ifma_supported();

// -(x * B^48) mod M for every byte x: adding it removes the byte leaving the
// window after the whole hash has been multiplied by B once more.
struct LeavingByteTable {
  std::uint64_t weight[256];
};
const LeavingByteTable& leaving_byte_table();
// M - B^48 mod M, the multiplier the table holds multiples of.
std::uint64_t leaving_factor();

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_WINDOW_SCAN_H_
