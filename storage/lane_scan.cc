/*
 * Splits a range of positions into equal stretches, one per lane, so that a kernel can hash them
 * side by side. Each lane's start hash is computed and tested first, the kernel carries on from
 * those hashes, and a portable pass takes the remainder. Short ranges go to the portable pass
 * whole.
 */
#include "storage/boundary_search.h"
#include "storage/rolling_hash.h"
#include "window_scan.h"

namespace quarvane::storage::internal {

void confirm_group(const std::uint8_t* data, std::size_t first, std::vector<std::size_t>& out) {
  // One window hash rolled over the group, not one per position.
  scan_portable(data, first, first + kStepsPerLoad, out);
}

void scan_in_lanes(const std::uint8_t* data, std::size_t begin, std::size_t end, std::size_t lanes,
                   LaneKernel kernel, std::vector<std::size_t>& out) {
  if (begin >= end)
    return;
  const std::size_t n = end - begin;
  // The quotient is tested first because with n < lanes the unsigned n / lanes - 1 would wrap to a
  // huge count.
  const std::size_t groups = n / lanes > 0 ? (n / lanes - 1) / kStepsPerLoad : 0;
  // Too short for the lanes to pay for their set-up.
  if (groups < 16 || lanes > kMaxLanes) {
    scan_portable(data, begin, end, out);
    return;
  }
  // The 1 is the lane's own start, tested below before the kernel runs; lanes * seg never exceeds
  // n.
  const std::size_t seg = groups * kStepsPerLoad + 1;
  std::size_t lane_start[kMaxLanes] = {};
  const std::uint8_t* window[kMaxLanes] = {};
  std::uint64_t lane_hash[kMaxLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    lane_start[k] = begin + k * seg;
    window[k] = data + lane_start[k] - (kWindowSize - 1);
  }
  window_hashes(window, lanes, lane_hash);
  for (std::size_t k = 0; k < lanes; ++k) {
    if (is_boundary_hash(lane_hash[k]))
      out.push_back(lane_start[k]);
  }
  kernel(data, lane_start, lane_hash, groups, out);
  // Rounding down to whole groups leaves fewer than lanes * kStepsPerLoad positions here.
  scan_portable(data, begin + lanes * seg, end, out);
}

}  // namespace quarvane::storage::internal
