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
// The same with AVX2 (16 lanes of 32-bit multiplies). REQUIRES: avx2_supported().
void scan_avx2(const std::uint8_t* data, std::size_t begin, std::size_t end,
               std::vector<std::size_t>& out);
bool avx2_supported();

// The SIMD kernels share one layout: the region is cut into `lanes` equal
// segments, each lane tests its first position from a direct window hash and
// then steps through `groups` groups of kStepsPerLoad positions, the kernel
// flagging groups that may hold a candidate; the remainder goes to
// scan_portable.
constexpr std::size_t kStepsPerLoad = 8;  // one 8-byte gather feeds 8 steps
constexpr std::size_t kMaxLanes = 32;

// Steps every lane through `groups` groups, calling confirm_group for each
// flagged one. lane_start[k] is lane k's first position, already tested, and
// lane_hash[k] the window hash there.
using LaneKernel = void (*)(const std::uint8_t* data, const std::size_t* lane_start,
                            const std::uint64_t* lane_hash, std::size_t groups,
                            std::vector<std::size_t>& out);

void scan_in_lanes(const std::uint8_t* data, std::size_t begin, std::size_t end, std::size_t lanes,
                   LaneKernel kernel, std::vector<std::size_t>& out);

// Tests exactly the kStepsPerLoad positions from `first`: a kernel's flag is
// only a hint (its test is looser than the rule, never stricter).
void confirm_group(const std::uint8_t* data, std::size_t first, std::vector<std::size_t>& out);

// M - B^48 mod M: adding x times it removes byte x leaving the window after
// the hash has been multiplied by B once more.
std::uint64_t leaving_factor();

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_WINDOW_SCAN_H_
