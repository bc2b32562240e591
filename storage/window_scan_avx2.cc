// The AVX2 candidate kernel, for x86-64 CPUs without AVX-512 IFMA. AVX2
// multiplies only 32 x 32 bits, so the hash is split into 24-bit halves:
// with 2^48 ≡ 1 (mod M), h * B = h1*B1 + h0*B0 + (h0*B1 + h1*B0) * 2^24, and
// the middle term folds back as its high part plus its low part shifted.
#include "storage/boundary_search.h"
#include "window_scan.h"

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's gather intrinsics start from an undefined register and warn.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define QUARVANE_HAVE_AVX2_KERNEL 1
#endif

namespace quarvane::storage::internal {

#ifdef QUARVANE_HAVE_AVX2_KERNEL

bool avx2_supported() {
  return __builtin_cpu_supports("avx2");
}

namespace {

constexpr std::size_t kChains = 3;  // independent dependency chains
constexpr std::size_t kLanesPerChain = 4;
constexpr std::size_t kLanes = kChains * kLanesPerChain;
constexpr std::uint64_t kLow24 = (std::uint64_t{1} << 24) - 1;

__attribute__((target("avx2"))) inline __m256i splat(std::uint64_t v) {
  return _mm256_set1_epi64x(static_cast<long long>(v));
}

__attribute__((target("avx2"))) void scan_lanes(const std::uint8_t* data,
                                                const std::size_t* lane_start, std::size_t groups,
                                                std::vector<std::size_t>& out) {
  const __m256i low24 = splat(kLow24);
  const __m256i b0 = splat(kReducedBase & kLow24);
  const __m256i b1 = splat(kReducedBase >> 24);
  const __m256i c0 = splat(leaving_factor() & kLow24);
  const __m256i c1 = splat(leaving_factor() >> 24);
  const __m256i mask48 = splat(kModulus);
  const __m256i boundary = splat(kBoundaryMask);

  __m256i in_index[kChains];
  __m256i out_index[kChains];
  __m256i h[kChains];
  for (std::size_t c = 0; c < kChains; ++c) {
    alignas(32) long long idx[kLanesPerChain];
    alignas(32) unsigned long long init[kLanesPerChain];
    for (std::size_t k = 0; k < kLanesPerChain; ++k) {
      const std::size_t start = lane_start[c * kLanesPerChain + k];
      idx[k] = static_cast<long long>(start + 1);
      init[k] = window_hash(data + start - (kWindowSize - 1));
    }
    in_index[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(idx));
    out_index[c] = _mm256_sub_epi64(in_index[c], splat(kWindowSize));
    h[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(init));
  }
  __m256i pick[kStepsPerLoad];
  for (std::size_t s = 0; s < kStepsPerLoad; ++s) {
    alignas(32) std::uint8_t sel[32];
    for (std::size_t b = 0; b < 32; ++b) {
      const std::size_t in_lane = b % 16;
      sel[b] = in_lane % 8 == 0 ? static_cast<std::uint8_t>((in_lane / 8) * 8 + s) : 0x80;
    }
    pick[s] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sel));
  }

  // As in the IFMA kernel: a group's incoming bytes leave six groups later.
  constexpr std::size_t kRing = kWindowSize / kStepsPerLoad;
  __m256i ring[kRing][kChains];
  for (std::size_t r = 0; r < kRing; ++r) {
    for (std::size_t c = 0; c < kChains; ++c) {
      ring[r][c] = _mm256_i64gather_epi64(
          reinterpret_cast<const long long*>(data + r * kStepsPerLoad), out_index[c], 1);
    }
  }
  std::size_t slot = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const auto* at = reinterpret_cast<const long long*>(data + g * kStepsPerLoad);
    __m256i in_q[kChains];
    __m256i out_q[kChains];
    __m256i seen[kChains];
    for (std::size_t c = 0; c < kChains; ++c) {
      in_q[c] = _mm256_i64gather_epi64(at, in_index[c], 1);
      out_q[c] = ring[slot][c];
      ring[slot][c] = in_q[c];
      seen[c] = _mm256_setzero_si256();
    }
    slot = slot + 1 == kRing ? 0 : slot + 1;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < kStepsPerLoad; ++s) {
#pragma GCC unroll 2
      for (std::size_t c = 0; c < kChains; ++c) {
        const __m256i x_in = _mm256_shuffle_epi8(in_q[c], pick[s]);
        const __m256i x_out = _mm256_shuffle_epi8(out_q[c], pick[s]);
        // x_in + x_out * (M - B^48): off the dependency chain.
        const __m256i leave = _mm256_add_epi64(_mm256_mul_epu32(x_out, c0),
                                               _mm256_slli_epi64(_mm256_mul_epu32(x_out, c1), 24));
        const __m256i add = _mm256_add_epi64(x_in, leave);
        const __m256i h0 = _mm256_and_si256(h[c], low24);
        const __m256i h1 = _mm256_srli_epi64(h[c], 24);
        const __m256i mid = _mm256_add_epi64(_mm256_mul_epu32(h0, b1), _mm256_mul_epu32(h1, b0));
        __m256i sum = _mm256_add_epi64(_mm256_mul_epu32(h0, b0), _mm256_mul_epu32(h1, b1));
        sum = _mm256_add_epi64(sum, _mm256_srli_epi64(mid, 24));
        sum = _mm256_add_epi64(sum, _mm256_slli_epi64(_mm256_and_si256(mid, low24), 24));
        sum = _mm256_add_epi64(sum, add);
        h[c] = _mm256_add_epi64(_mm256_and_si256(sum, mask48), _mm256_srli_epi64(sum, 48));
        seen[c] = _mm256_or_si256(seen[c],
                                  _mm256_cmpeq_epi64(_mm256_and_si256(h[c], boundary), boundary));
      }
    }
    for (std::size_t c = 0; c < kChains; ++c) {
      int hit = _mm256_movemask_pd(_mm256_castsi256_pd(seen[c]));
      while (hit != 0)
        [[unlikely]] {
          const int k = __builtin_ctz(static_cast<unsigned>(hit));
          hit &= hit - 1;
          confirm_group(
              data,
              lane_start[c * kLanesPerChain + static_cast<std::size_t>(k)] + 1 + g * kStepsPerLoad,
              out);
        }
    }
  }
}

}  // namespace

void scan_avx2(const std::uint8_t* data, std::size_t begin, std::size_t end,
               std::vector<std::size_t>& out) {
  scan_in_lanes(data, begin, end, kLanes, scan_lanes, out);
}

#else

bool avx2_supported() {
  return false;
}
void scan_avx2(const std::uint8_t* data, std::size_t begin, std::size_t end,
               std::vector<std::size_t>& out) {
  scan_portable(data, begin, end, out);
}

#endif

}  // namespace quarvane::storage::internal
