/*
 * Checks the per-byte RollingHash against the direct window hashes, which reduce by folding
 * instead of division, and pins the constants both rest on.
 */
#include "storage/rolling_hash.h"

#include <gtest/gtest.h>

#include "chunk_test_data.h"

namespace quarvane::storage {
namespace {

TEST(RollingHashTest, ConstantsAreTheFormats) {
  EXPECT_EQ(kModulus, 281'474'976'710'655ULL);
  EXPECT_EQ(kBase, 17'349'423'945'073'011ULL);
  EXPECT_EQ(kReducedBase, 179'450'365'723'056ULL);
  EXPECT_EQ(kRemovalFactor, 84'557'633'928'741ULL);
  EXPECT_EQ(pow_mod(kReducedBase, 47), kRemovalFactor);
}

TEST(RollingHashTest, ZeroWindowHashesToZero) {
  RollingHash h;
  // 100 rolls go past the 48 that fill the window, so the removal step runs too.
  for (int i = 0; i < 100; ++i)
    h.roll(0);
  EXPECT_EQ(h.hash(), 0u);
}

TEST(RollingHashTest, HashDependsOnlyOnTheLastFortyEightBytes) {
  const auto data = testdata::random_bytes(500, 3);
  RollingHash h;
  for (std::size_t i = 0; i < data.size(); ++i) {
    h.roll(data[i]);
    ASSERT_LT(h.hash(), kModulus);
    // Index 47 is the first with a full window, which then starts at byte 0.
    if (i >= kWindowSize - 1) {
      ASSERT_EQ(h.hash(), window_hash(&data[i + 1 - kWindowSize])) << i;
    }
  }
}

TEST(RollingHashTest, WindowHashesMatchOneAtATime) {
  const auto data = testdata::random_bytes(2'000, 6);
  std::vector<const std::uint8_t*> windows;
  for (std::size_t at = 0; at + kWindowSize <= data.size(); at += 97)
    windows.push_back(&data[at]);
  // Counts below, at and above the batch of eight: the 21 windows built here run as 8, 8 and 5,
  // the last batch padded inside window_hashes.
  for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, windows.size()}) {
    std::vector<std::uint64_t> got(count);
    window_hashes(windows.data(), count, got.data());
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(got[i], window_hash(windows[i])) << count << " " << i;
  }
}

TEST(RollingHashTest, ResetStartsAfresh) {
  RollingHash a;
  for (std::uint8_t b : {1, 2, 3})
    a.roll(b);
  a.reset();
  a.roll(9);
  RollingHash b;
  b.roll(9);
  EXPECT_EQ(a.hash(), b.hash());
  // From the fresh state one roll gives 0 * B + 9 = 9, so any trace of 1, 2, 3 left in a would
  // break the equality above.
  EXPECT_EQ(b.hash(), 9u);
}

}  // namespace
}  // namespace quarvane::storage
