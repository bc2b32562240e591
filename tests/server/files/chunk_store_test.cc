/*
 * Exercises ChunkStore through its public calls with chunks made up on the spot. Bytes from fixed
 * seeds are hashed to get a name, packed or wrapped in a frame, offered to accept, then read back
 * through read and read_frame and compared with what went in. Refused uploads are also checked to
 * leave nothing under their name. The refusal tests give each case a fresh store, while the
 * round-trip test shares one store so that its final count covers all sizes.
 */
#include "files/chunk_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "storage/compression.h"

namespace quarvane::test_server {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator yields eight bytes at a time and the last copy is clipped to what is left: n = 13
// takes 8 bytes, then 5. Random content hardly compresses, so its frames stay about as long as the
// input.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, n - i));
  }
  return bytes;
}

Bytes zstd(const Bytes& plain) {
  auto packed = storage::compress(plain, 3);
  EXPECT_TRUE(packed);
  return *packed;
}

// Pieces are appended because a large chunk may arrive in several, and copied because each is
// valid only during the call.
Bytes plain_of(const ChunkStore& store, const std::string& hash) {
  Bytes out;
  EXPECT_TRUE(store.read(hash, [&](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  }));
  return out;
}

// frame_size has to come first: for a chunk that arrived plain it is the call that makes the
// frame, and read_frame alone would answer false. The frame comes in one piece, so it is assigned,
// not appended.
Bytes frame_of(ChunkStore& store, const std::string& hash) {
  Bytes out;
  auto size = store.frame_size(hash);
  EXPECT_TRUE(size);
  EXPECT_TRUE(store.read_frame(hash, [&](std::span<const std::uint8_t> frame) {
    out.assign(frame.begin(), frame.end());
    return true;
  }));
  EXPECT_EQ(out.size(), size.value_or(0));
  return out;
}

// Sizes around the decoder's buffer (4 MiB): a frame that fills it exactly
// ends in one pass, a larger one streams through it.
TEST(ChunkStoreTest, KeepsAChunkAsItCameAndGivesBothForms) {
  struct Case {
    std::size_t size;
    bool compressed;
  } cases[] = {
      {0, true},
      {1, false},
      {300000, false},
      {4 << 20, true},
      {(4 << 20) + 1, true},
      {(8 << 20) + 3, true},
  };
  ChunkStore store;
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << (c.compressed ? " compressed" : " plain"));
    // A new seed for each case keeps the contents, and so the names, distinct; the count at the
    // end relies on it.
    Bytes plain = random_bytes(c.size, ++seed);
    std::string hash = common::sha256_hex(plain);
    Bytes body = c.compressed ? zstd(plain) : plain;
    auto first = store.accept(hash, body, c.compressed, plain.size());
    ASSERT_TRUE(first) << first.error().error;
    EXPECT_TRUE(*first);
    // The same upload again succeeds but answers false, since the chunk is no longer new.
    auto again = store.accept(hash, body, c.compressed, plain.size());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    EXPECT_EQ(store.size(hash), plain.size());
    EXPECT_EQ(plain_of(store, hash), plain);
    Bytes frame = frame_of(store, hash);
    if (c.compressed) {
      EXPECT_EQ(frame, body);  // the frame as uploaded
    }
    // A frame the store made itself has no expected bytes to compare with, so it is judged by what
    // it decodes to.
    auto decoded = storage::decompress_bounded(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, plain);
  }
  // The second upload of each chunk must not have added an entry.
  EXPECT_EQ(store.count(), std::size(cases));
}

TEST(ChunkStoreTest, TakesFramesThatDecodeToTheChunkAndNothingElse) {
  Bytes plain = random_bytes(100000, 7);
  std::string hash = common::sha256_hex(plain);
  Bytes frame = zstd(plain);
  // Each half is a frame of its own, yet decoding both in order gives all 100000 bytes, so the
  // pair still hashes to the chunk's name.
  Bytes halves = zstd(Bytes(plain.begin(), plain.begin() + 50000));
  Bytes second = zstd(Bytes(plain.begin() + 50000, plain.end()));
  halves.insert(halves.end(), second.begin(), second.end());
  Bytes truncated(frame.begin(), frame.end() - 1);
  // 65 frames of 1 MiB of zeros each: a few kilobytes that decode past the
  // 64 MiB any chunk may hold.
  Bytes bomb;
  // 65 times 1048576 is 68157440 bytes, just over the limit of 67108864.
  Bytes zeros = zstd(Bytes(1 << 20, 0));
  for (int i = 0; i < 65; ++i)
    bomb.insert(bomb.end(), zeros.begin(), zeros.end());

  struct Case {
    const char* name;
    const Bytes& body;
    // A declared size also caps the decoding, which is why 99999 appears in the expected error;
    // without one only kMaxChunkSize applies.
    std::optional<std::uint64_t> declared;
    const char* code;  // nullptr: taken
    const char* error;
  } cases[] = {
      {"two frames one after another", halves, plain.size(), nullptr, ""},
      {"a frame cut short", truncated, plain.size(), "INVALID_CHUNK",
       "Invalid compressed chunk: incomplete frame"},
      {"more than declared", frame, plain.size() - 1, "INVALID_CHUNK",
       "Invalid compressed chunk: decompressed output exceeds 99999 byte limit (possible "
       "decompression bomb)"},
      {"more than any chunk may hold", bomb, std::nullopt, "INVALID_CHUNK",
       "Invalid compressed chunk: decompressed output exceeds 67108864 byte limit (possible "
       "decompression bomb)"},
      {"less than declared", frame, plain.size() + 1, "SIZE_MISMATCH",
       "Chunk size mismatch: X-Chunk-Size is 100001 but the chunk holds 100000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkStore store;
    auto stored = store.accept(hash, c.body, true, c.declared);
    if (c.code == nullptr) {
      ASSERT_TRUE(stored) << stored.error().error;
      EXPECT_EQ(plain_of(store, hash), plain);
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().code, c.code);
    EXPECT_EQ(stored.error().error, c.error);
    EXPECT_FALSE(store.contains(hash));
  }
}

// Frames written by hand, block by block: those made of stored blocks alone
// are checked without the decoder, and must be taken or refused exactly as
// the decoder would.
Bytes stored_frame(std::uint8_t descriptor, const Bytes& header_rest,
                   const std::vector<std::pair<std::uint32_t, Bytes>>& blocks) {
  // The Zstandard magic number, lowest byte first, then the frame header descriptor.
  Bytes frame{0x28, 0xb5, 0x2f, 0xfd, descriptor};
  frame.insert(frame.end(), header_rest.begin(), header_rest.end());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [kind_and_size, bytes] = blocks[i];
    // The lowest bit marks the last block, and the three header bytes go out lowest first. A final
    // stored block of 200 bytes has the field 800, so head is 1601 (0x641), written as 41 06 00.
    const std::uint32_t head = kind_and_size << 1 | (i + 1 == blocks.size() ? 1 : 0);
    frame.push_back(static_cast<std::uint8_t>(head));
    frame.push_back(static_cast<std::uint8_t>(head >> 8));
    frame.push_back(static_cast<std::uint8_t>(head >> 16));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
  }
  return frame;
}

// A stored block's header field (type 0): its length.
std::uint32_t stored(std::size_t length) {
  // The two low bits hold the block type, zero here, so 200 becomes 800; stored_frame adds the
  // last-block bit below them.
  return static_cast<std::uint32_t>(length) << 2;
}

TEST(ChunkStoreTest, TakesFramesOfStoredBlocksExactlyAsTheDecoderDoes) {
  const Bytes plain = random_bytes(200, 11);
  const Bytes first(plain.begin(), plain.begin() + 120);
  const Bytes rest(plain.begin() + 120, plain.end());
  const Bytes short_of_one(plain.begin(), plain.end() - 1);
  const Bytes big = random_bytes(3000, 12);
  Bytes changed = plain;
  // One flipped bit leaves the length and the frame's structure intact, so only the hash can tell.
  changed[100] ^= 1;
  // Descriptor 0x20: one segment, its size in one byte. 0x00: a window
  // byte follows (0x00: 1 KiB), no size. 0x24: as 0x20, with a checksum.
  struct Case {
    const char* name;
    Bytes frame;
    const Bytes& content;  // what the chunk's name is the hash of
    bool taken;
  } cases[] = {
      {"one stored block", stored_frame(0x20, {200}, {{stored(200), plain}}), plain, true},
      {"two stored blocks", stored_frame(0x20, {200}, {{stored(120), first}, {stored(80), rest}}),
       plain, true},
      {"no size in the header", stored_frame(0x00, {0x00}, {{stored(200), plain}}), plain, true},
      {"a header size above the blocks'", stored_frame(0x20, {201}, {{stored(200), plain}}), plain,
       false},
      {"a header size below the blocks'", stored_frame(0x20, {199}, {{stored(200), plain}}), plain,
       false},
      {"a block longer than what follows", stored_frame(0x20, {200}, {{stored(200), short_of_one}}),
       plain, false},
      {"a block past the window", stored_frame(0x00, {0x00}, {{stored(3000), big}}), big, false},
      {"bytes after the frame",
       [&] {
         Bytes f = stored_frame(0x20, {200}, {{stored(200), plain}});
         f.push_back(0);
         return f;
       }(),
       plain, false},
      {"a checksum that does not match",
       [&] {
         // The descriptor promises a checksum, so these four bytes are read as one and not as
         // trailing data.
         Bytes f = stored_frame(0x24, {200}, {{stored(200), plain}});
         f.insert(f.end(), {1, 2, 3, 4});
         return f;
       }(),
       plain, false},
      {"bytes that are not the chunk's", stored_frame(0x20, {200}, {{stored(200), changed}}), plain,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = common::sha256_hex(c.content);
    // The real decoder is asked first, so a wrong expectation in the table fails here before the
    // store is judged by it.
    auto decoded = storage::decompress_bounded(c.frame, kMaxChunkSize);
    ASSERT_EQ(decoded.has_value() && *decoded == c.content, c.taken) << "the decoder disagrees";
    ChunkStore store;
    // No size is declared, so a refusal has to come from the frame or the hash.
    auto stored_chunk = store.accept(hash, c.frame, true, std::nullopt);
    ASSERT_EQ(stored_chunk.has_value(), c.taken)
        << (stored_chunk ? "" : stored_chunk.error().error);
    if (c.taken) {
      EXPECT_EQ(plain_of(store, hash), c.content);
      EXPECT_EQ(frame_of(store, hash), c.frame);
    } else {
      // A frame that decodes, but to other bytes, must fail on its hash; one the decoder refuses
      // must be reported as invalid.
      EXPECT_EQ(stored_chunk.error().code, decoded ? "HASH_MISMATCH" : "INVALID_CHUNK");
      EXPECT_FALSE(store.contains(hash));
    }
  }
}

}  // namespace
}  // namespace quarvane::test_server
