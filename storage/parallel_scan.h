// Candidate search spread over a WorkerGroup, shared by both chunkers.
// Private to the library.
#ifndef QUARVANE_STORAGE_PARALLEL_SCAN_H_
#define QUARVANE_STORAGE_PARALLEL_SCAN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "worker_group.h"

namespace quarvane::storage::internal {

// Threads worth starting for `bytes` of input: below a few MiB per thread the
// start-up costs more than it saves.
unsigned threads_for(std::uint64_t bytes, unsigned wanted);

// Every candidate of data[begin, end), ascending, found by all workers.
// REQUIRES: begin >= 47.
std::vector<std::size_t> parallel_candidates(const std::uint8_t* data, std::size_t begin,
                                             std::size_t end, WorkerGroup& workers);

// BoundarySearch's first_candidate over a sorted list of candidates, with
// indices shifted by `bias` (list index = piece index + bias).
struct FirstInList {
  std::span<const std::size_t> candidates;
  std::size_t bias = 0;
  std::size_t operator()(std::size_t a, std::size_t b) const {
    auto it = std::lower_bound(candidates.begin(), candidates.end(), a + bias);
    return it != candidates.end() && *it < b + bias ? *it - bias : b;
  }
};

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_PARALLEL_SCAN_H_
