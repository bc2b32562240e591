// The chunking rule written the plain way: one RollingHash step per byte, a
// 128-bit remainder for every product. The baseline the fast search is
// measured against; never used by the programs.
#ifndef QUARVANE_BENCH_STORAGE_STRAIGHTFORWARD_RULE_H_
#define QUARVANE_BENCH_STORAGE_STRAIGHTFORWARD_RULE_H_

#include <cstdint>
#include <span>
#include <vector>

namespace quarvane::bench {

// End offsets of the chunks the rule cuts `data` into.
std::vector<std::uint64_t> straightforward_chunk_ends(std::span<const std::uint8_t> data);

}  // namespace quarvane::bench

#endif  // QUARVANE_BENCH_STORAGE_STRAIGHTFORWARD_RULE_H_
