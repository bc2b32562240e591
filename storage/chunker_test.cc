/*
 * Checks in-memory chunking against the byte-by-byte reference rule and against lengths worked out
 * by hand. Inputs are seeded, so a failure repeats, and boundaries are planted where a length rule
 * is about to apply. Most of the larger inputs are cut with one thread and with several, which
 * take different search paths but must give the same ends. expect_well_formed then checks that the
 * chunks tile the input and carry the right hashes.
 */
#include "storage/chunker.h"

#include <gtest/gtest.h>

#include "chunk_test_data.h"
#include "common/sha256.h"

namespace quarvane::storage {
namespace {

// Turns offsets and lengths into end offsets, the form in which reference_ends and chunk_ends give
// their results.
std::vector<std::uint64_t> ends_of(const std::vector<ChunkInfo>& chunks) {
  std::vector<std::uint64_t> ends;
  for (const auto& c : chunks)
    ends.push_back(c.offset + c.length);
  return ends;
}

// The invariants every chunk list holds, whatever the input.
void expect_well_formed(const std::vector<ChunkInfo>& chunks, std::span<const std::uint8_t> data) {
  std::uint64_t at = 0;
  for (const auto& c : chunks) {
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next
    // statement.
    ASSERT_EQ(c.offset, at);
    ASSERT_EQ(c.length, c.data.size());
    ASSERT_EQ(c.data.data(), data.data() + at);  // a view of the input, not a copy
    ASSERT_EQ(c.hash, common::sha256_hex(c.data));
    at += c.length;
  }
  // Catches a missing tail, which the checks in the loop cannot see.
  ASSERT_EQ(at, data.size());
}

TEST(ChunkerTest, EmptyInputHasNoChunks) {
  EXPECT_TRUE(split_into_chunks({}).empty());
}

TEST(ChunkerTest, SmallInputsAreOneChunk) {
  // 47 is one byte short of a hash window, 48 fills exactly one, and 262,144 is the largest input
  // that skips the boundary search.
  for (std::size_t n : {std::size_t{1}, std::size_t{47}, std::size_t{48}, std::size_t{262'144}}) {
    const auto data = testdata::random_bytes(n, n);
    const auto chunks = split_into_chunks(data);
    ASSERT_EQ(chunks.size(), 1u) << n;
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[0].length, n);
    expect_well_formed(chunks, data);
  }
}

TEST(ChunkerTest, MakeChunkNamesTheBytesBySha256AndViewsThem) {
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  const ChunkInfo c = make_chunk(abc, 77);
  // The well-known SHA-256 example digest for "abc". The offset 77 is only carried along and does
  // not enter the hash.
  EXPECT_EQ(c.hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(c.data.data(), abc.data());
  EXPECT_EQ(c.data.size(), 3u);
  EXPECT_EQ(c.offset, 77u);
  EXPECT_EQ(c.length, 3u);
}

TEST(ChunkerTest, ZerosNeverMatchSoOnlyTheLengthRulesCut) {
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> lengths;
  };
  // A chunk that meets no boundary runs to 4,194,304 bytes, so 10,000,000 leaves 10,000,000 - 2 *
  // 4,194,304 = 1,611,392. The first size is one byte over the minimum, which is enough to start a
  // search but not to force a cut.
  const Case cases[] = {
      {262'145, {262'145}},
      {4'194'304, {4'194'304}},
      {4'194'305, {4'194'304, 1}},
      {10'000'000, {4'194'304, 4'194'304, 1'611'392}},
      {10 * 1024 * 1024, {4'194'304, 4'194'304, 2'097'152}},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> zeros(c.size, 0);
    for (ChunkingOptions options : {ChunkingOptions{.threads = 1}, ChunkingOptions{.threads = 4}}) {
      const auto chunks = split_into_chunks(zeros, options);
      std::vector<std::uint64_t> lengths;
      for (const auto& ch : chunks)
        lengths.push_back(ch.length);
      EXPECT_EQ(lengths, c.lengths) << c.size << " threads " << options.threads;
      expect_well_formed(chunks, zeros);
      if (c.size == 10'000'000) {
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[1].offset, 4'194'304u);
        EXPECT_EQ(chunks[2].offset, 8'388'608u);
        // Equal bytes get equal names wherever they lie in the stream; the shorter third chunk
        // differs by length alone.
        EXPECT_EQ(chunks[0].hash, chunks[1].hash);
        EXPECT_NE(chunks[1].hash, chunks[2].hash);
      }
    }
  }
}

TEST(ChunkerTest, BoundaryExactlyAtTheMinimumIsTaken) {
  auto data = testdata::random_bytes(262'145, 42);
  testdata::plant_boundary(data, 262'143);  // the window ends at the 262,144th byte
  for (unsigned threads : {1u, 3u}) {
    const auto chunks = split_into_chunks(data, {.threads = threads});
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].length, 262'144u);
    EXPECT_EQ(chunks[1].length, 1u);
    expect_well_formed(chunks, data);
  }
  // One byte earlier the window is never tested: no cut before the minimum.
  auto early = testdata::random_bytes(262'145, 42);
  // Here the window ends at length 262,143, below the minimum. The two positions after it are
  // still tested, so the reference decides the expected ends.
  testdata::plant_boundary(early, 262'142);
  EXPECT_EQ(ends_of(split_into_chunks(early)), testdata::reference_ends(early));
}

TEST(ChunkerTest, MatchesTheReferenceRuleOnRandomData) {
  // Sizes around each threshold, boundaries planted near the lengths rules.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> plant;
  };
  // In the 600,000 case the first cut falls at 262,144. The boundary at 300,000 would then give a
  // chunk of 37,857 bytes and is passed over, while the one at 524,287 gives exactly 262,144 and
  // cuts. The last 75,712 bytes are the tail.
  const Case cases[] = {
      {262'146, {262'143}},
      {600'000, {262'143, 300'000, 524'287}},
      {1'400'000, {262'100, 524'287, 524'289, 1'000'000}},
      {4'194'305, {}},
      {4'500'000, {4'194'303, 4'456'447}},
  };
  for (const auto& c : cases) {
    auto data = testdata::random_bytes(c.size, c.size);
    for (std::size_t p : c.plant)
      testdata::plant_boundary(data, p);
    const auto expected = testdata::reference_ends(data);
    for (ChunkingOptions options : {ChunkingOptions{.threads = 1}, ChunkingOptions{.threads = 5}}) {
      const auto chunks = split_into_chunks(data, options);
      EXPECT_EQ(ends_of(chunks), expected) << c.size << " threads " << options.threads;
      expect_well_formed(chunks, data);
      // chunk_ends cuts without hashing and must agree with the full split.
      EXPECT_EQ(chunk_ends(data, options), expected);
    }
  }
}

TEST(ChunkerTest, AnEditChangesOnlyNearbyChunks) {
  auto data = testdata::random_bytes(6'000'000, 77);
  for (std::size_t p : {700'000u, 1'500'000u, 2'300'000u, 3'100'000u, 4'000'000u, 5'000'000u}) {
    testdata::plant_boundary(data, p);
  }
  const auto before = split_into_chunks(data);
  // The flip is sure to change the byte, which lies between the boundaries planted at 3,100,000
  // and 4,000,000. The chunks in before are views of data and now show the new byte too; only
  // their stored hashes still record the old content.
  data[3'500'000] ^= 0xFF;
  const auto after = split_into_chunks(data);
  // The loop below indexes both lists by the same position, so the counts must match first.
  ASSERT_EQ(before.size(), after.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    changed += before[i].hash != after[i].hash;
  EXPECT_EQ(changed, 1u);
}

}  // namespace
}  // namespace quarvane::storage
