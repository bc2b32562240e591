// The boundary search of the chunking rule, the one implementation behind both
// the in-memory and the streaming chunker (docs/chunk_format.md).
//
// A position p of a stream is a boundary candidate when the hash of the 48
// bytes ending at p has its low 20 bits set. Whether p is a candidate depends
// on those 48 bytes alone, never on where the chunk began, so candidates are
// found data-parallel (SIMD lanes, threads); BoundarySearch then applies the
// minimum and maximum chunk lengths in one cheap sequential pass.
// Everything here is free of shared state; BoundarySearch belongs to one caller.
#ifndef QUARVANE_STORAGE_BOUNDARY_SEARCH_H_
#define QUARVANE_STORAGE_BOUNDARY_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/rolling_hash.h"

namespace quarvane::storage {

// The chunking parameters; these values are the only ones in use.
struct ChunkerConfig {
  static constexpr std::uint64_t min_chunk_size = 262'144;    // 256 KiB
  static constexpr std::uint64_t max_chunk_size = 4'194'304;  // 4 MiB
  static constexpr std::uint64_t avg_chunk_size = 1'048'576;  // sets the mask
  static constexpr std::size_t buffer_size = 16'777'216;      // one streaming read
};
inline constexpr std::uint64_t kMinChunkSize = ChunkerConfig::min_chunk_size;
inline constexpr std::uint64_t kMaxChunkSize = ChunkerConfig::max_chunk_size;
inline constexpr std::uint64_t kBoundaryMask = ChunkerConfig::avg_chunk_size - 1;  // 0xFFFFF
inline constexpr std::size_t kStreamBufferSize = ChunkerConfig::buffer_size;
static_assert(kBoundaryMask == 0xFFFFF);

// True when a (canonical, below M) window hash marks a content boundary.
constexpr bool is_boundary_hash(std::uint64_t hash) {
  return (hash & kBoundaryMask) == kBoundaryMask;
}

// How candidates are computed; all give identical results.
enum class ScanKernel {
  kAuto,        // the fastest this CPU supports
  kPortable,    // interleaved scalar lanes with 128-bit products
  kAvx512Ifma,  // 32 lanes of 52-bit multiply-add (x86-64 with AVX-512 IFMA)
  kAvx2,        // 16 lanes of 32-bit multiplies (x86-64 with AVX2)
};
bool scan_kernel_available(ScanKernel kernel);

// Appends to `out`, ascending, every candidate position p in [begin, end) of
// `data`. REQUIRES: begin >= 47 (the window of p is data[p-47..p]).
void find_boundary_candidates(const std::uint8_t* data, std::size_t begin, std::size_t end,
                              std::vector<std::size_t>& out, ScanKernel kernel = ScanKernel::kAuto);

// The smallest candidate in [begin, end), or `end` when there is none. Scans
// in blocks so that little is hashed past the first hit.
// REQUIRES: begin >= 47.
std::size_t find_first_boundary(const std::uint8_t* data, std::size_t begin, std::size_t end,
                                ScanKernel kernel = ScanKernel::kAuto);

// Applies the length rules to a stream fed in pieces of any size. A chunk is
// cut after the first byte at which its length L reaches kMinChunkSize and
// either L reaches kMaxChunkSize or the byte is a candidate.
class BoundarySearch {
 public:
  // Bytes of the chunk still open (fed since the last cut).
  std::uint64_t open_length() const { return open_; }

  // Cuts within the next `len` bytes of the stream. `first_candidate(a, b)`
  // returns the smallest candidate piece index in [a, b), or b; it is only
  // asked about indices whose window lies inside the open chunk. Appends, for
  // every cut, the piece index one past the chunk's last byte.
  template <class FirstCandidate>
  void feed(std::size_t len, FirstCandidate&& first_candidate, std::vector<std::size_t>& cut_ends) {
    std::size_t pos = 0;
    while (pos < len) {
      // Piece index of the byte at which L reaches the minimum, and the maximum.
      const std::uint64_t to_min = open_ >= kMinChunkSize ? 0 : kMinChunkSize - 1 - open_;
      const std::uint64_t to_max = kMaxChunkSize - 1 - open_;
      if (to_min >= len - pos)
        break;
      const std::size_t test_from = pos + static_cast<std::size_t>(to_min);
      const std::size_t test_to =
          to_max >= len - pos ? len : pos + static_cast<std::size_t>(to_max) + 1;
      std::size_t cut = first_candidate(test_from, test_to);
      if (cut == test_to) {
        if (to_max >= len - pos)
          break;            // the chunk runs on into the next piece
        cut = test_to - 1;  // forced at the maximum length
      }
      cut_ends.push_back(cut + 1);
      pos = cut + 1;
      open_ = 0;
    }
    open_ += len - pos;
  }

 private:
  std::uint64_t open_ = 0;
};

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_BOUNDARY_SEARCH_H_
