#include "storage/boundary_search.h"

#include <gtest/gtest.h>

#include "chunk_test_data.h"

namespace quarvane::storage {
namespace {

// Random bytes with the boundary window planted at irregular places, so every
// kernel sees many candidates, in lanes and tails alike.
std::vector<std::uint8_t> planted(std::size_t n, std::uint64_t seed) {
  auto data = testdata::random_bytes(n, seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 60; ++i)
    testdata::plant_boundary(data, 47 + rng() % (n - 47));
  return data;
}

TEST(BoundarySearchTest, EveryKernelFindsExactlyTheReferenceCandidates) {
  const auto data = planted(700'001, 11);
  struct Range {
    std::size_t begin, end;
  };
  const Range ranges[] = {{47, data.size()}, {47, 48},           {1000, 1001},
                          {5'003, 123'457},  {262'143, 700'001}, {100, 3'000}};
  for (const auto& r : ranges) {
    const auto expected = testdata::reference_candidates(data, r.begin, r.end);
    for (ScanKernel kernel :
         {ScanKernel::kAuto, ScanKernel::kPortable, ScanKernel::kAvx512Ifma, ScanKernel::kAvx2}) {
      if (!scan_kernel_available(kernel))
        continue;
      std::vector<std::size_t> got{7};  // appended to, never cleared
      find_boundary_candidates(data.data(), r.begin, r.end, got, kernel);
      got.erase(got.begin());
      EXPECT_EQ(got, expected) << static_cast<int>(kernel) << " [" << r.begin << ", " << r.end
                               << ")";
    }
  }
}

// 48 bytes whose window hash ends in ...FFFFE: one below a boundary in the
// low bits, which a kernel testing a lazily reduced hash may flag.
const std::vector<std::uint8_t>& near_miss_window() {
  static const std::vector<std::uint8_t> window = [] {
    std::mt19937_64 rng(77);
    std::vector<std::uint8_t> w(kWindowSize);
    for (;;) {
      for (auto& b : w)
        b = static_cast<std::uint8_t>(rng());
      if ((window_hash(w.data()) & kBoundaryMask) == kBoundaryMask - 1)
        return w;
    }
  }();
  return window;
}

TEST(BoundarySearchTest, EveryKernelMatchesTheReferenceOnExtremeBytesAndAlignments) {
  // The bytes that push the SIMD kernels' unreduced state to its largest
  // (0xFF), hash to zero (0x00), repeat a boundary every 48 bytes, or sit just
  // beside a boundary, each scanned from many starts and lengths so that the
  // lane split and the tail fall everywhere.
  constexpr std::size_t kSize = 300'000;
  auto near = testdata::random_bytes(kSize, 21);
  for (std::size_t at = 1'000; at + 1'000 < kSize; at += 9'973) {
    std::copy(near_miss_window().begin(), near_miss_window().end(),
              near.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::vector<std::uint8_t> dense(kSize);
  for (std::size_t i = 0; i < kSize; ++i)
    dense[i] = testdata::boundary_window()[i % kWindowSize];
  std::vector<std::uint8_t> stripes(kSize);
  for (std::size_t i = 0; i < kSize; ++i)
    stripes[i] = (i / 7) % 2 == 0 ? 0xFF : 0x00;
  struct Input {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Input inputs[] = {
      {"0xFF", std::vector<std::uint8_t>(kSize, 0xFF)},
      {"zeros", std::vector<std::uint8_t>(kSize, 0x00)},
      {"boundary every 48 bytes", dense},
      {"near misses", near},
      {"stripes", stripes},
      {"planted", planted(kSize, 4)},
  };
  for (const auto& input : inputs) {
    const auto& data = input.bytes;
    for (std::size_t begin :
         {std::size_t{47}, std::size_t{48}, std::size_t{53}, std::size_t{1'030}}) {
      for (std::size_t len : {std::size_t{2'047}, std::size_t{16 * 8 * 20 + 3}, std::size_t{65'536},
                              data.size() - 1'100}) {
        const std::size_t end = begin + len;
        const auto expected = testdata::reference_candidates(data, begin, end);
        for (ScanKernel kernel :
             {ScanKernel::kPortable, ScanKernel::kAvx512Ifma, ScanKernel::kAvx2}) {
          if (!scan_kernel_available(kernel))
            continue;
          std::vector<std::size_t> got;
          find_boundary_candidates(data.data(), begin, end, got, kernel);
          ASSERT_EQ(got, expected) << input.name << " kernel " << static_cast<int>(kernel) << " ["
                                   << begin << ", " << end << ")";
        }
      }
    }
  }
}

TEST(BoundarySearchTest, FindFirstBoundaryStopsAtTheFirstCandidate) {
  auto data = testdata::random_bytes(400'000, 5);
  testdata::plant_boundary(data, 300'000);
  testdata::plant_boundary(data, 350'000);
  const auto expected = testdata::reference_candidates(data, 47, data.size());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(find_first_boundary(data.data(), 47, data.size()), expected.front());
  const auto inner = testdata::reference_candidates(data, 300'001, 349'999);
  EXPECT_EQ(find_first_boundary(data.data(), 300'001, 349'999),
            inner.empty() ? std::size_t{349'999} : inner.front());
}

TEST(BoundarySearchTest, PiecesOfAnySizeCutAlike) {
  // Feeding the rule in pieces must give the cuts of one whole feed.
  auto data = testdata::random_bytes(1'000'000, 9);
  testdata::plant_boundary(data, 262'143);
  testdata::plant_boundary(data, 600'000);
  testdata::plant_boundary(data, 700'000);  // too close to the previous cut
  const auto whole = testdata::reference_ends(data);
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{262'144}, std::size_t{99'991}}) {
    BoundarySearch search;
    std::vector<std::uint64_t> ends;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t len = std::min(piece, data.size() - at);
      std::vector<std::size_t> local;
      search.feed(
          len,
          [&](std::size_t a, std::size_t b) {
            return find_first_boundary(data.data(), at + a, at + b) - at;
          },
          local);
      for (auto e : local)
        ends.push_back(at + e);
    }
    if (search.open_length() > 0)
      ends.push_back(data.size());
    EXPECT_EQ(ends, whole) << piece;
  }
}

}  // namespace
}  // namespace quarvane::storage
