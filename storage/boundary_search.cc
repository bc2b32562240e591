#include "storage/boundary_search.h"

#include <algorithm>

#include "window_scan.h"

namespace quarvane::storage {
namespace internal {
namespace {

constexpr std::uint64_t kLeavingFactor = kModulus - pow_mod(kReducedBase, kWindowSize);

// x * (M - B^48) mod M for every byte x.
struct LeavingByteTable {
  std::uint64_t weight[256];
};
constexpr LeavingByteTable make_leaving_table() {
  LeavingByteTable t{};
  for (std::uint64_t x = 0; x < 256; ++x)
    t.weight[x] = mul_mod(x, kLeavingFactor);
  return t;
}
constexpr LeavingByteTable kLeavingTable = make_leaving_table();

// One step of the window hash in a lazily reduced form: h < 2^48 + 4 on entry
// and exit, congruent to the reference value modulo M (2^48 ≡ 1, so reduction
// is folding the high bits back onto the low 48).
inline std::uint64_t step(std::uint64_t h, std::uint8_t in, std::uint8_t out) {
  Uint128 t = static_cast<Uint128>(h) * kReducedBase;
  t += kLeavingTable.weight[out] + in;
  const auto lo = static_cast<std::uint64_t>(t);
  const auto hi = static_cast<std::uint64_t>(t >> 64);
  std::uint64_t s = (lo & kModulus) + (lo >> 48) + (hi << 16);
  return (s & kModulus) + (s >> 48);
}

inline bool lazy_is_boundary(std::uint64_t h) {
  // A value in [M, M + 4] stands for 0..4, never a boundary; M itself would
  // pass the mask test, so it is excluded by the range check.
  return h < kModulus && is_boundary_hash(h);
}

constexpr std::size_t kPortableLanes = 4;
constexpr std::size_t kBlockSteps = 64;  // steps between checks for a hit

// Rolls one lane over `steps` positions from `first`, recording hits. Used
// for tails and to pin down the hit in a flagged block.
void roll_lane(const std::uint8_t* data, std::uint64_t h, std::size_t first, std::size_t steps,
               std::vector<std::size_t>& out) {
  for (std::size_t p = first; p < first + steps; ++p) {
    h = step(h, data[p], data[p - kWindowSize]);
    if (lazy_is_boundary(h)) [[unlikely]]
      out.push_back(p);
  }
}

}  // namespace

std::uint64_t leaving_factor() {
  return kLeavingFactor;
}

void scan_portable(const std::uint8_t* data, std::size_t begin, std::size_t end,
                   std::vector<std::size_t>& out) {
  if (begin >= end)
    return;
  const std::size_t n = end - begin;
  // Independent lanes over equal segments hide the multiply latency; hits
  // (one per MiB) are only looked for once per block, without branches.
  const std::size_t seg = n / kPortableLanes;
  const std::size_t lanes = seg >= 4 * kBlockSteps ? kPortableLanes : 0;
  if (lanes != 0) {
    std::uint64_t h[kPortableLanes];
    std::size_t start[kPortableLanes];
    for (std::size_t k = 0; k < kPortableLanes; ++k) {
      start[k] = begin + k * seg;
      h[k] = window_hash(data + start[k] - (kWindowSize - 1));
      if (is_boundary_hash(h[k]))
        out.push_back(start[k]);
    }
    for (std::size_t i = 1; i < seg; i += kBlockSteps) {
      const std::size_t steps = std::min(kBlockSteps, seg - i);
      std::uint64_t at_block[kPortableLanes];
      std::uint64_t hit[kPortableLanes] = {};
      for (std::size_t k = 0; k < kPortableLanes; ++k)
        at_block[k] = h[k];
      for (std::size_t j = 0; j < steps; ++j) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kPortableLanes; ++k) {
          const std::size_t p = start[k] + i + j;
          h[k] = step(h[k], data[p], data[p - kWindowSize]);
          // Bitwise, not short-circuit: no branch in the loop.
          hit[k] |= static_cast<std::uint64_t>(h[k] < kModulus) &
                    static_cast<std::uint64_t>((h[k] & kBoundaryMask) == kBoundaryMask);
        }
      }
      for (std::size_t k = 0; k < kPortableLanes; ++k) {
        if (hit[k] != 0) [[unlikely]]
          roll_lane(data, at_block[k], start[k] + i, steps, out);
      }
    }
  }
  const std::size_t tail = begin + lanes * seg;
  if (tail < end) {
    const std::uint64_t h = window_hash(data + tail - (kWindowSize - 1));
    if (is_boundary_hash(h))
      out.push_back(tail);
    roll_lane(data, h, tail + 1, end - tail - 1, out);
  }
}

}  // namespace internal

bool scan_kernel_available(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::kAuto:
    case ScanKernel::kPortable:
      return true;
    case ScanKernel::kAvx512Ifma:
      return internal::avx512_ifma_supported();
    case ScanKernel::kAvx2:
      return internal::avx2_supported();
  }
  return false;
}

void find_boundary_candidates(const std::uint8_t* data, std::size_t begin, std::size_t end,
                              std::vector<std::size_t>& out, ScanKernel kernel) {
  const std::size_t first_new = out.size();
  if (kernel == ScanKernel::kAuto) {
    kernel = internal::avx512_ifma_supported() ? ScanKernel::kAvx512Ifma
             : internal::avx2_supported()      ? ScanKernel::kAvx2
                                               : ScanKernel::kPortable;
  }
  if (kernel == ScanKernel::kAvx512Ifma && internal::avx512_ifma_supported()) {
    internal::scan_avx512_ifma(data, begin, end, out);
  } else if (kernel == ScanKernel::kAvx2 && internal::avx2_supported()) {
    internal::scan_avx2(data, begin, end, out);
  } else {
    internal::scan_portable(data, begin, end, out);
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first_new), out.end());
}

std::size_t find_first_boundary(const std::uint8_t* data, std::size_t begin, std::size_t end,
                                ScanKernel kernel) {
  // Big enough to keep the lanes busy, small enough that the work past the
  // first hit (one boundary per MiB on average) stays a few per cent.
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::size_t> found;
  for (std::size_t at = begin; at < end; at += kBlock) {
    find_boundary_candidates(data, at, std::min(end, at + kBlock), found, kernel);
    if (!found.empty())
      return found.front();
  }
  return end;
}

}  // namespace quarvane::storage
