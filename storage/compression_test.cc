/*
 * Tests the compression functions mainly by round trips: a frame is made by compress or by a
 * reused Compressor, decoded by decompress_bounded and compared with the input. The other tests
 * feed the decoder empty, cut, foreign or oversized data and check the kind or text of the error.
 * Sample data is seeded, so equal size and seed give equal bytes. Some expected messages contain
 * zstd's own wording and depend on the library keeping it.
 */
#include "storage/compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quarvane::storage {
namespace {

std::vector<std::uint8_t> sample_bytes(std::size_t n, std::uint32_t seed) {
  // Half text-like, half random, so every level has something to do.
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Even positions step through the letters a to m, moving on every 7 bytes: i = 14 gives 'c',
    // and i = 100 gives 14 % 13 = 1, so 'b'. The generator advances at odd positions only.
    v[i] = i % 2 == 0 ? static_cast<std::uint8_t>('a' + (i / 7) % 13)
                      : static_cast<std::uint8_t>(rng());
  }
  return v;
}

TEST(CompressionTest, RoundTripsAtEveryLevel) {
  const auto data = sample_bytes(20'000, 7);
  for (std::int32_t level = 1; level <= 22; ++level) {
    auto frame = compress(data, level);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(frame.has_value()) << level << ": " << frame.error().message();
    auto back = decompress_bounded(*frame);
    ASSERT_TRUE(back.has_value()) << level << ": " << back.error().message();
    EXPECT_EQ(*back, data) << level;
  }
}

TEST(CompressionTest, RefusesLevelsOutsideOneToTwentyTwo) {
  const std::vector<std::uint8_t> data{1, 2, 3};
  // 0 and 23 lie just outside the range. zstd itself accepts 0 as its default level and negative
  // levels as faster modes, so these refusals come from the range check in compress.
  for (std::int32_t level : {0, 23, -1}) {
    auto r = compress(data, level);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageError::Kind::kInvalidCompressionLevel);
    EXPECT_EQ(r.error().level(), level);
    EXPECT_EQ(r.error().message(),
              "Invalid compression level: " + std::to_string(level) + " (must be 1-22)");
  }
}

// A context reused for frame after frame writes what a fresh one writes,
// whatever came before (a large random frame, then small and empty ones).
TEST(CompressionTest, AReusedCompressorGivesTheFramesCompressGives) {
  auto compressor = Compressor::create(3);
  ASSERT_TRUE(compressor.has_value());
  std::vector<std::uint8_t> out;
  // The seed is the size, so the last round compresses the same bytes as the first, now after
  // small and empty frames.
  for (const std::size_t size : {300'000u, 20'000u, 0u, 1u, 300'000u}) {
    const auto data = sample_bytes(size, static_cast<std::uint32_t>(size));
    // compress_into cannot grow its output, so the buffer gets the worst-case size first and is
    // cut to the written length afterwards.
    out.assign(compress_bound(data.size()), 0xEE);
    auto length = compressor->compress_into(data, out);
    ASSERT_TRUE(length.has_value()) << size << ": " << length.error().message();
    out.resize(*length);
    EXPECT_EQ(out, compress(data, 3).value()) << size;
    EXPECT_EQ(decompress_bounded(out).value(), data) << size;
  }
  EXPECT_EQ(Compressor::create(23).error().kind(), StorageError::Kind::kInvalidCompressionLevel);
}

TEST(CompressionTest, EmptyInputIsOneValidFrame) {
  auto frame = compress({}, 3);
  ASSERT_TRUE(frame.has_value());
  // A frame has a header even when it holds no content, so zero input bytes still give some
  // output.
  EXPECT_FALSE(frame->empty());
  auto back = decompress_bounded(*frame);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(back->empty());
}

TEST(CompressionTest, BackToBackFramesDecodeConcatenated) {
  const auto a = sample_bytes(5'000, 1);
  const auto b = sample_bytes(3'000, 2);
  auto fa = compress(a, 3);
  auto fb = compress(b, 19);
  ASSERT_TRUE(fa && fb);
  std::vector<std::uint8_t> both = *fa;
  both.insert(both.end(), fb->begin(), fb->end());
  // The first buffer follows the size claimed by the first frame, 5,000 bytes, and has to double
  // to 10,000 to hold all 8,000. Decoding must also go on after the first frame ends, because
  // input is left. The two levels differ, as the decoder is not told either.
  auto back = decompress_bounded(both);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  std::vector<std::uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(*back, expected);
}

TEST(CompressionTest, EmptyAndTruncatedInputAreIncompleteFrames) {
  // No frame has begun here, which counts as incomplete and not as an empty result.
  auto empty = decompress_bounded({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), StorageError::Kind::kDecompression);
  EXPECT_EQ(empty.error().message(), "Decompression failed: incomplete frame");

  auto frame = compress(sample_bytes(50'000, 3), 3);
  ASSERT_TRUE(frame.has_value());
  // Four bytes are just the magic number that opens a zstd frame, and size - 1 drops a single byte
  // at the end. Each cut leaves the decoder waiting for more input, which is reported as an
  // incomplete frame and not as partial output.
  for (std::size_t keep : {std::size_t{1}, std::size_t{4}, frame->size() / 2, frame->size() - 1}) {
    std::vector<std::uint8_t> cut(frame->begin(),
                                  frame->begin() + static_cast<std::ptrdiff_t>(keep));
    auto r = decompress_bounded(cut);
    ASSERT_FALSE(r.has_value()) << keep;
    EXPECT_EQ(r.error().message(), "Decompression failed: incomplete frame") << keep;
  }
}

TEST(CompressionTest, NonZstandardInputCarriesTheDecoderText) {
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'z', 's', 't', 'd', '!'};
  auto r = decompress_bounded(junk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageError::Kind::kDecompression);
  // The part after the prefix is the text of ZSTD_getErrorName, passed on unchanged.
  EXPECT_EQ(r.error().message(), "Decompression failed: Unknown frame descriptor");
}

TEST(CompressionTest, OutputOfExactlyTheLimitIsAcceptedOneMoreIsABomb) {
  constexpr std::uint64_t kLimit = 100'000;
  const std::vector<std::uint8_t> at_limit(kLimit, 0x41);
  const std::vector<std::uint8_t> over(kLimit + 1, 0x41);
  auto fa = compress(at_limit, 3);
  auto fo = compress(over, 3);
  ASSERT_TRUE(fa && fo);

  // The buffer may grow to limit + 1 = 100,001 bytes. This frame fills 100,000 and leaves the
  // extra byte unused, so it passes.
  auto ok = decompress_bounded(*fa, kLimit);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->size(), kLimit);

  // One more byte of output fills the buffer to 100,001, which is the proof that the limit is
  // exceeded.
  auto bomb = decompress_bounded(*fo, kLimit);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().kind(), StorageError::Kind::kDecompression);
  EXPECT_EQ(bomb.error().message(),
            "Decompression failed: decompressed output exceeds 100000 byte limit "
            "(possible decompression bomb)");
}

TEST(CompressionTest, LimitCountsAcrossConcatenatedFrames) {
  // Each frame is small; only their sum crosses the limit.
  auto f = compress(std::vector<std::uint8_t>(600, 7), 3);
  ASSERT_TRUE(f.has_value());
  std::vector<std::uint8_t> two = *f;
  two.insert(two.end(), f->begin(), f->end());
  // 600 + 600 is exactly 1,200. With the limit 1,199 below, the buffer stops at 1,200 bytes and
  // the second frame fills it, although each frame alone would fit.
  EXPECT_TRUE(decompress_bounded(two, 1200).has_value());
  auto r = decompress_bounded(two, 1199);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().detail().find("exceeds 1199 byte limit"), std::string::npos);
}

TEST(CompressionTest, PublicLimitIsFourGibibytes) {
  // Pins the limit used when decompress_bounded is called without one: 4 * 2^30 bytes.
  EXPECT_EQ(kDecompressionLimit, 4294967296ULL);
}

}  // namespace
}  // namespace quarvane::storage
