/*
 * Checks the streaming decoder against the one-shot decompress_bounded and against itself after
 * reset(). stream_into feeds a body piece by piece, then calls finish() and returns the collected
 * bytes or the decoder's error; stream does the same with a new decoder. The tests compare both
 * results over whole, joined, cut, empty and invalid bodies, and check how a refusing output ends
 * a body.
 */
#include "storage/zstd_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

namespace quarvane::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame_of(std::size_t size, std::uint8_t byte) {
  return *compress(Bytes(size, byte), 3);
}

// Feeds `body` in pieces of `step` bytes, as the network would.
std::expected<Bytes, StorageError> stream_into(ZstdStream& decoder, const Bytes& body,
                                               std::size_t step) {
  Bytes out;
  auto take = [&out](std::span<const std::uint8_t> run) {
    out.insert(out.end(), run.begin(), run.end());
    return true;
  };
  // An empty body skips the loop, so finish() alone judges it. The step must not be 0, or the
  // position would never move.
  for (std::size_t at = 0; at < body.size(); at += step) {
    std::span<const std::uint8_t> piece(body.data() + at, std::min(step, body.size() - at));
    if (!decoder.write(piece, take))
      return std::unexpected(*decoder.error());
  }
  if (!decoder.finish())
    return std::unexpected(*decoder.error());
  return out;
}

std::expected<Bytes, StorageError> stream(const Bytes& body, std::size_t step,
                                          std::uint64_t limit) {
  ZstdStream decoder(limit);
  return stream_into(decoder, body, step);
}

TEST(ZstdStreamTest, PiecesOfAnySizeGiveWhatTheWholeBodyGives) {
  const Bytes frame = frame_of(300'000, 'z');
  Bytes two = frame;
  const Bytes second = frame_of(10, 'y');
  two.insert(two.end(), second.begin(), second.end());
  // Half of the compressed bytes, so the decoder still expects input when finish() is called.
  const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
  const Bytes junk = {'n', 'o', 't', ' ', 'z', 's', 't', 'd'};
  struct Case {
    const char* name;
    Bytes body;
    std::uint64_t limit;
  };
  // The two limits around 300,000 pin the comparison: output equal to the limit passes, and a
  // limit of 299,999 fails on the same frame.
  const Case cases[] = {
      {"one frame", frame, kDecompressionLimit},
      {"two frames", two, kDecompressionLimit},
      {"an empty frame", frame_of(0, 0), kDecompressionLimit},
      {"exactly the limit", frame, 300'000},
      {"one byte past the limit", frame, 299'999},
      {"no bytes", {}, kDecompressionLimit},
      {"a cut frame", cut, kDecompressionLimit},
      {"not Zstandard", junk, kDecompressionLimit},
  };
  for (const Case& c : cases) {
    const auto whole = decompress_bounded(c.body, c.limit);
    // The size of the body as the step gives a single piece; max turns the empty body's 0 into 1.
    const std::size_t all = std::max<std::size_t>(c.body.size(), 1);
    for (std::size_t step : {std::size_t{1}, std::size_t{1000}, all}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
      const auto streamed = stream(c.body, step, c.limit);
      ASSERT_EQ(streamed.has_value(), whole.has_value());
      if (whole)
        EXPECT_EQ(*streamed, *whole);
      else
        EXPECT_EQ(streamed.error().message(), whole.error().message());
    }
  }
}

TEST(ZstdStreamTest, AnOutputThatRefusesStopsTheBodyAsItsOwnFailure) {
  const Bytes frame = frame_of(300'000, 'z');
  ZstdStream decoder;
  int runs = 0;
  auto refuse = [&runs](std::span<const std::uint8_t>) {
    ++runs;
    return false;
  };
  EXPECT_FALSE(decoder.write(frame, refuse));
  // The first refusal set the stopped flag, so this call returns before decoding and the output is
  // not called again: runs stays at 1.
  EXPECT_FALSE(decoder.write(frame, refuse));
  EXPECT_FALSE(decoder.finish());
  EXPECT_EQ(runs, 1);
  // A refusal is the output's own decision, so the decoder records no error for it.
  EXPECT_FALSE(decoder.error());
}

// A download run keeps one decoder per worker: whatever the last body left
// (a failure, a frame cut in its middle, a refused run), the next body after
// reset() decodes as in a new stream.
TEST(ZstdStreamTest, AResetStreamDecodesTheNextBodyAsANewOne) {
  const Bytes frame = frame_of(300'000, 'z');
  const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
  const Bytes junk = {'n', 'o', 't', ' ', 'z', 's', 't', 'd'};
  // Failing bodies stand before good ones: a cut frame before a whole one, and 300,001 bytes, one
  // over the limit, before a frame of 20.
  const Bytes bodies[] = {cut, frame,          junk, frame_of(300'001, 'x'), frame_of(20, 'w'),
                          cut, frame_of(0, 0), frame};
  ZstdStream reused(300'000);
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    SCOPED_TRACE("body " + std::to_string(i));
    reused.reset();
    const auto again = stream_into(reused, bodies[i], 1000);
    const auto fresh = stream(bodies[i], 1000, 300'000);
    ASSERT_EQ(again.has_value(), fresh.has_value());
    if (fresh) {
      EXPECT_EQ(*again, *fresh);
      // The count has to restart at 0 for each body; carried over, two good bodies could together
      // pass the limit.
      EXPECT_EQ(reused.produced(), fresh->size());
    } else {
      EXPECT_EQ(again.error().message(), fresh.error().message());
    }
  }
  int runs = 0;
  reused.reset();
  EXPECT_FALSE(
      reused.write(frame, [&runs](std::span<const std::uint8_t>) { return ++runs, false; }));
  reused.reset();
  const auto after_refusal = stream_into(reused, frame, frame.size());
  ASSERT_TRUE(after_refusal.has_value());
  EXPECT_EQ(*after_refusal, *decompress_bounded(frame, 300'000));
}

}  // namespace
}  // namespace quarvane::storage
