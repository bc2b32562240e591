// The AVX2 candidate kernel, for x86-64 CPUs without AVX-512 IFMA.
//
// AVX2 multiplies only 32 x 32 bits. With a the low 32 bits of the state h,
// hb the bits above them, and b0, b1 the 24-bit halves of B, 2^48 ≡ 1 (mod M)
// gives every partial product a weight of 1 or 2^24:
//   h * B ≡ a*b0 + hb*(b1 << 8) + (a*b1 + hb*(b0 << 8)) * 2^24,
// and the 2^24 part folds back as its low 24 bits shifted up plus the rest.
//
// The state is never brought below 2^48: it only has to stay congruent to the
// hash and small enough for the next step. Each step scales its high part by
// B / 2^48 < 0.64 and adds less than 2^25, so hb stays below 2^26 (a 32-bit
// multiplier) and every sum below 2^58, whatever the bytes. That keeps the
// fold off the dependency chain; only the boundary test folds the bits above
// 48 back, into a value that is the canonical hash or one below it, and so
// tests bits 1-19: the rare false alarm is settled by confirm_group.
#include "storage/boundary_search.h"
#include "window_scan.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARVANE_HAVE_AVX2_KERNEL 1
#endif

namespace quarvane::storage::internal {

#ifdef QUARVANE_HAVE_AVX2_KERNEL

bool avx2_supported() {
  return __builtin_cpu_supports("avx2");
}

namespace {

constexpr std::size_t kChains = 4;  // independent dependency chains
constexpr std::size_t kLanesPerChain = 4;
constexpr std::size_t kLanes = kChains * kLanesPerChain;
constexpr std::uint64_t kLow24 = (std::uint64_t{1} << 24) - 1;
// A group's incoming bytes leave the window six groups later (48 = 6 x 8).
constexpr std::size_t kRing = kWindowSize / kStepsPerLoad;
static_assert(kRing * kStepsPerLoad == kWindowSize);

__attribute__((target("avx2"))) inline __m256i splat(std::uint64_t v) {
  return _mm256_set1_epi64x(static_cast<long long>(v));
}

// The 8 bytes at offset `at` of four lanes, in the dword order the step
// shuffles want: per 128-bit half, lane 0's first half, lane 1's first half,
// then both second halves.
__attribute__((target("avx2"))) inline __m256i load_group(const std::uint8_t* const* lane,
                                                          std::ptrdiff_t at) {
  auto word = [&](std::size_t k) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lane[k] + at));
  };
  const __m128i low = _mm_unpacklo_epi32(word(0), word(1));
  const __m128i high = _mm_unpacklo_epi32(word(2), word(3));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

__attribute__((target("avx2"))) void scan_lanes(const std::uint8_t* data,
                                                const std::size_t* lane_start,
                                                const std::uint64_t* lane_hash, std::size_t groups,
                                                std::vector<std::size_t>& out) {
  const std::uint64_t c = leaving_factor();
  const __m256i low24 = splat(kLow24);
  const __m256i b0 = splat(kReducedBase & kLow24);
  const __m256i b1 = splat(kReducedBase >> 24);
  const __m256i b0_up = splat((kReducedBase & kLow24) << 8);
  const __m256i b1_up = splat((kReducedBase >> 24) << 8);
  // The leaving byte times the low half of the factor, less the byte itself,
  // which the step adds anyway (it shares a word with the incoming byte).
  const __m256i c0_less_one = splat((c & kLow24) - 1);
  const __m256i c1 = splat(c >> 24);
  const __m256i test_bits = splat(kBoundaryMask & ~std::uint64_t{1});

  const std::uint8_t* lane[kLanes];
  __m256i h[kChains];
  for (std::size_t ch = 0; ch < kChains; ++ch) {
    for (std::size_t k = 0; k < kLanesPerChain; ++k)
      lane[ch * kLanesPerChain + k] = data + lane_start[ch * kLanesPerChain + k] + 1;
    h[ch] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_hash + ch * kLanesPerChain));
  }
  // For step j of a half group: the leaving byte to byte 0 and the incoming
  // byte to byte 6 of each 64-bit lane, so the word is x_out + x_in * 2^48.
  __m256i pick[kStepsPerLoad / 2];
  for (std::size_t j = 0; j < kStepsPerLoad / 2; ++j) {
    alignas(32) std::uint8_t sel[32];
    for (std::size_t b = 0; b < 32; ++b) {
      const std::size_t in_word = b % 8;
      const std::size_t word_base = (b % 16) / 8 * 8;  // shuffles stay inside 128-bit halves
      sel[b] = in_word == 0   ? static_cast<std::uint8_t>(word_base + 4 + j)
               : in_word == 6 ? static_cast<std::uint8_t>(word_base + j)
                              : 0x80;
    }
    pick[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sel));
  }

  __m256i ring[kRing][kChains];
  for (std::size_t r = 0; r < kRing; ++r) {
    for (std::size_t ch = 0; ch < kChains; ++ch)
      ring[r][ch] =
          load_group(lane + ch * kLanesPerChain, static_cast<std::ptrdiff_t>(r * kStepsPerLoad) -
                                                     static_cast<std::ptrdiff_t>(kWindowSize));
  }
  std::size_t slot = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // Per lane, the incoming and leaving bytes of steps 0-3, then of 4-7.
    __m256i half[2][kChains];
#pragma GCC unroll 4
    for (std::size_t ch = 0; ch < kChains; ++ch) {
      const __m256i in =
          load_group(lane + ch * kLanesPerChain, static_cast<std::ptrdiff_t>(g * kStepsPerLoad));
      half[0][ch] = _mm256_unpacklo_epi32(in, ring[slot][ch]);
      half[1][ch] = _mm256_unpackhi_epi32(in, ring[slot][ch]);
      ring[slot][ch] = in;
    }
    slot = slot + 1 == kRing ? 0 : slot + 1;
    // Per lane position, the smallest of (~t & test_bits) over the group's
    // steps in every chain: zero when some step may be a candidate.
    __m256i seen = test_bits;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < kStepsPerLoad; ++s) {
#pragma GCC unroll 4
      for (std::size_t ch = 0; ch < kChains; ++ch) {
        const __m256i v = _mm256_shuffle_epi8(half[s / 4][ch], pick[s % 4]);
        const __m256i hb = _mm256_srli_epi64(h[ch], 32);
        const __m256i low = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(h[ch], b0),
                             _mm256_add_epi64(_mm256_mul_epu32(v, c0_less_one), v)),
            _mm256_mul_epu32(hb, b1_up));
        const __m256i mid =
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h[ch], b1), _mm256_mul_epu32(v, c1)),
                             _mm256_mul_epu32(hb, b0_up));
        h[ch] = _mm256_add_epi64(_mm256_add_epi64(low, _mm256_srli_epi64(mid, 24)),
                                 _mm256_slli_epi64(_mm256_and_si256(mid, low24), 24));
        const __m256i t = _mm256_add_epi64(h[ch], _mm256_srli_epi64(h[ch], 48));
        seen = _mm256_min_epu32(seen, _mm256_andnot_si256(t, test_bits));
      }
    }
    const __m256i hit_mask = _mm256_cmpeq_epi64(seen, _mm256_setzero_si256());
    int hit = _mm256_movemask_pd(_mm256_castsi256_pd(hit_mask));
    while (hit != 0)
      [[unlikely]] {
        const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hit)));
        hit &= hit - 1;
        for (std::size_t ch = 0; ch < kChains; ++ch) {
          const auto first = static_cast<std::size_t>(lane[ch * kLanesPerChain + k] - data);
          confirm_group(data, first + g * kStepsPerLoad, out);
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
