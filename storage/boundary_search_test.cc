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
