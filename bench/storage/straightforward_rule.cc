/*
 * Cuts data in a single pass that feeds each byte to a rolling hash and starts afresh, hash
 * included, after each cut; whatever remains at the end becomes the last chunk, and empty input
 * has none.
 */
#include "straightforward_rule.h"

#include "storage/boundary_search.h"
#include "storage/rolling_hash.h"

namespace quarvane::bench {

using storage::kMaxChunkSize;
using storage::kMinChunkSize;

std::vector<std::uint64_t> straightforward_chunk_ends(std::span<const std::uint8_t> data) {
  std::vector<std::uint64_t> ends;
  if (data.empty())
    return ends;
  if (data.size() <= kMinChunkSize)
    return {data.size()};
  storage::RollingHash hash;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    hash.roll(data[i]);
    const std::uint64_t len = i + 1 - start;
    // Below the minimum length the hash is not consulted; at the maximum length the cut falls
    // whatever the hash says.
    if (len >= kMinChunkSize && (len >= kMaxChunkSize || storage::is_boundary_hash(hash.hash()))) {
      ends.push_back(i + 1);
      start = i + 1;
      hash.reset();
    }
  }
  if (start < data.size())
    ends.push_back(data.size());
  return ends;
}

}  // namespace quarvane::bench
