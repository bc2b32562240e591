// The AVX-512 IFMA candidate kernel. Compiled for any x86-64; used only when
// the CPU reports the instructions. The 52-bit multiply-add suits M = 2^48 - 1:
// a 48-bit hash times the 48-bit base splits into 52-bit halves, and since
// 2^52 ≡ 16 (mod M) the high half folds back with one shift. Each lane's bytes
// are read with plain loads: gathers cost more than the arithmetic they feed.
#include <algorithm>
#include <cstring>

#include "storage/boundary_search.h"
#include "window_scan.h"

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start from an undefined register and warn.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define QUARVANE_HAVE_IFMA_KERNEL 1
#endif

namespace quarvane::storage::internal {

#ifdef QUARVANE_HAVE_IFMA_KERNEL

bool avx512_ifma_supported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512ifma");
}

namespace {

constexpr std::size_t kChains = 4;         // independent dependency chains
constexpr std::size_t kLanesPerChain = 8;  // 64-bit lanes of one register
constexpr std::size_t kLanes = kChains * kLanesPerChain;
static_assert(kLanes <= kMaxLanes);

// The 8 bytes at offset `at` of each of eight lanes, one lane per 64-bit word.
__attribute__((target("avx512f"))) inline __m512i load_group(const std::uint8_t* const* lane,
                                                             std::ptrdiff_t at) {
  alignas(64) long long q[kLanesPerChain];
  for (std::size_t k = 0; k < kLanesPerChain; ++k)
    std::memcpy(&q[k], lane[k] + at, sizeof q[k]);
  return _mm512_load_si512(q);
}

__attribute__((target("avx512f,avx512bw,avx512ifma"))) void scan_lanes(
    const std::uint8_t* data, const std::size_t* lane_start, const std::uint64_t* lane_hash,
    std::size_t groups, std::vector<std::size_t>& out) {
  const __m512i base = _mm512_set1_epi64(static_cast<long long>(kReducedBase));
  const __m512i leaving = _mm512_set1_epi64(static_cast<long long>(leaving_factor()));
  const __m512i mask48 = _mm512_set1_epi64(static_cast<long long>(kModulus));
  const __m512i boundary = _mm512_set1_epi64(static_cast<long long>(kBoundaryMask));
  const __m512i zero = _mm512_setzero_si512();

  // Each lane's first position after the one tested directly.
  const std::uint8_t* lane[kLanes];
  __m512i h[kChains];
  for (std::size_t c = 0; c < kChains; ++c) {
    for (std::size_t k = 0; k < kLanesPerChain; ++k)
      lane[c * kLanesPerChain + k] = data + lane_start[c * kLanesPerChain + k] + 1;
    h[c] = _mm512_loadu_si512(lane_hash + c * kLanesPerChain);
  }
  // Byte s of every 64-bit lane moved to the lane's low byte, the rest zeroed.
  __m512i pick[kStepsPerLoad];
  for (std::size_t s = 0; s < kStepsPerLoad; ++s) {
    alignas(64) std::uint8_t sel[64];
    for (std::size_t b = 0; b < 64; ++b) {
      const std::size_t in_lane = b % 16;  // shuffles stay inside 128-bit lanes
      sel[b] = in_lane % 8 == 0 ? static_cast<std::uint8_t>((in_lane / 8) * 8 + s) : 0x80;
    }
    pick[s] = _mm512_load_si512(sel);
  }

  // The bytes leaving the window at group g entered it at group g - 6
  // (48 = 6 x 8), so each group's incoming bytes are kept for reuse and only
  // the first six groups load their leaving bytes.
  constexpr std::size_t kRing = kWindowSize / kStepsPerLoad;
  static_assert(kRing * kStepsPerLoad == kWindowSize);
  __m512i ring[kRing][kChains];
  for (std::size_t r = 0; r < kRing; ++r) {
    for (std::size_t c = 0; c < kChains; ++c) {
      ring[r][c] =
          load_group(lane + c * kLanesPerChain, static_cast<std::ptrdiff_t>(r * kStepsPerLoad) -
                                                    static_cast<std::ptrdiff_t>(kWindowSize));
    }
  }
  std::size_t slot = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    __m512i in_q[kChains];
    __m512i out_q[kChains];
    __m512i seen[kChains];
#pragma GCC unroll 4
    for (std::size_t c = 0; c < kChains; ++c) {
      in_q[c] =
          load_group(lane + c * kLanesPerChain, static_cast<std::ptrdiff_t>(g * kStepsPerLoad));
      out_q[c] = ring[slot][c];
      ring[slot][c] = in_q[c];
      seen[c] = boundary;
    }
    slot = slot + 1 == kRing ? 0 : slot + 1;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < kStepsPerLoad; ++s) {
#pragma GCC unroll 4
      for (std::size_t c = 0; c < kChains; ++c) {
        const __m512i x_in = _mm512_shuffle_epi8(in_q[c], pick[s]);
        const __m512i x_out = _mm512_shuffle_epi8(out_q[c], pick[s]);
        // x_in + x_out * (M - B^48), split in 52-bit halves: off the chain.
        const __m512i lo_add = _mm512_madd52lo_epu64(x_in, x_out, leaving);
        const __m512i hi_add = _mm512_madd52hi_epu64(zero, x_out, leaving);
        const __m512i lo = _mm512_madd52lo_epu64(lo_add, h[c], base);
        const __m512i hi = _mm512_madd52hi_epu64(hi_add, h[c], base);
        const __m512i sum = _mm512_add_epi64(lo, _mm512_slli_epi64(hi, 4));
        h[c] = _mm512_add_epi64(_mm512_and_si512(sum, mask48), _mm512_srli_epi64(sum, 48));
        // Zero exactly where the low 20 bits are all set.
        seen[c] = _mm512_min_epu64(seen[c], _mm512_andnot_si512(h[c], boundary));
      }
    }
#pragma GCC unroll 4
    for (std::size_t c = 0; c < kChains; ++c) {
      __mmask8 hit = _mm512_cmpeq_epi64_mask(seen[c], zero);
      while (hit != 0)
        [[unlikely]] {
          const unsigned k = static_cast<unsigned>(__builtin_ctz(hit));
          hit = static_cast<__mmask8>(hit & (hit - 1));
          const auto first = static_cast<std::size_t>(lane[c * kLanesPerChain + k] - data);
          confirm_group(data, first + g * kStepsPerLoad, out);
        }
    }
  }
}

}  // namespace

void scan_avx512_ifma(const std::uint8_t* data, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& out) {
  scan_in_lanes(data, begin, end, kLanes, scan_lanes, out);
}

#else  // no x86-64 SIMD kernel on this target

bool avx512_ifma_supported() {
  return false;
}
void scan_avx512_ifma(const std::uint8_t* data, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& out) {
  scan_portable(data, begin, end, out);
}

#endif

}  // namespace quarvane::storage::internal
