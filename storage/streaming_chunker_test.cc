#include "storage/streaming_chunker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "chunk_test_data.h"
#include "common/regular_file.h"
#include "temp_dir.h"

namespace quarvane::storage {
namespace {

class StreamingChunkerTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The in-memory chunks without their bytes: what streaming must return.
  static std::vector<ChunkInfo> expected_for(const std::vector<std::uint8_t>& bytes) {
    auto chunks = split_into_chunks(bytes, {.threads = 1});
    for (auto& c : chunks)
      c.data = {};
    return chunks;
  }

  std::vector<ChunkInfo> stream(const std::filesystem::path& path, ChunkingOptions options) {
    auto chunks = chunk_file_streaming(path, options);
    EXPECT_TRUE(chunks.has_value()) << chunks.error().message();
    return chunks ? *chunks : std::vector<ChunkInfo>{};
  }

  quarvane::testing::TempDir dir_;
};

TEST_F(StreamingChunkerTest, EmptyAndSmallFiles) {
  EXPECT_TRUE(stream(write("empty", {}), {}).empty());
  for (std::size_t n : {std::size_t{1}, std::size_t{262'144}}) {
    const auto bytes = testdata::random_bytes(n, n);
    const auto chunks = stream(write("small", bytes), {});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].length, n);
    EXPECT_EQ(chunks, expected_for(bytes));
  }
}

TEST_F(StreamingChunkerTest, TenMebibytesOfZerosCutAtTheMaximum) {
  const auto path = write("zeros", std::vector<std::uint8_t>(10 * 1024 * 1024, 0));
  for (unsigned threads : {1u, 4u}) {
    const auto chunks = stream(path, {.threads = threads});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].length, 4'194'304u);
    EXPECT_EQ(chunks[1].length, 4'194'304u);
    EXPECT_EQ(chunks[2].length, 2'097'152u);
    EXPECT_EQ(chunks[2].offset, 8'388'608u);
    EXPECT_EQ(chunks[0].hash, chunks[1].hash);
  }
}

TEST_F(StreamingChunkerTest, BoundaryAtTheMinimumLeavesAOneByteTail) {
  auto bytes = testdata::random_bytes(262'145, 42);
  testdata::plant_boundary(bytes, 262'143);
  const auto path = write("edge", bytes);
  for (std::size_t read_size : {std::size_t{7}, std::size_t{262'144}, kStreamBufferSize}) {
    const auto chunks = stream(path, {.threads = 1, .read_size = read_size});
    ASSERT_EQ(chunks.size(), 2u) << read_size;
    EXPECT_EQ(chunks[0].length, 262'144u);
    EXPECT_EQ(chunks[1].length, 1u);
  }
}

TEST_F(StreamingChunkerTest, AgreesWithInMemoryAndTheReferenceForAnyReadSize) {
  // Planted boundaries put cuts at the minimum, just past it, and mid-read.
  auto bytes = testdata::random_bytes(1'300'001, 5);
  for (std::size_t p : {262'143u, 524'287u, 786'500u, 1'100'000u})
    testdata::plant_boundary(bytes, p);
  const auto path = write("random", bytes);
  const auto expected = expected_for(bytes);
  std::vector<std::uint64_t> ends;
  for (const auto& c : expected)
    ends.push_back(c.offset + c.length);
  ASSERT_EQ(ends, testdata::reference_ends(bytes));
  ASSERT_GE(expected.size(), 4u);

  struct Case {
    unsigned threads;
    std::size_t read_size;
  };
  const Case cases[] = {{1, 47},
                        {1, 48},
                        {1, 4'099},
                        {1, 262'143},
                        {1, 262'145},
                        {1, 1'048'577},
                        {3, 262'143},
                        {4, 1'000'003},
                        {8, 1'300'001},
                        {2, kStreamBufferSize},
                        {8, kStreamBufferSize}};
  for (const auto& c : cases) {
    EXPECT_EQ(stream(path, {.threads = c.threads, .read_size = c.read_size}), expected)
        << "threads " << c.threads << " read " << c.read_size;
  }
}

TEST_F(StreamingChunkerTest, SizesAroundEveryThresholdMatchInMemory) {
  const std::size_t sizes[] = {262'145,   4'194'303,           4'194'304,
                               4'194'305, 4'194'304 + 262'144, 8'388'609};
  for (std::size_t n : sizes) {
    auto bytes = testdata::random_bytes(n, n);
    const auto path = write("sized", bytes);
    const auto expected = expected_for(bytes);
    for (ChunkingOptions options :
         {ChunkingOptions{.threads = 1, .read_size = 1'000'003}, ChunkingOptions{.threads = 4}}) {
      EXPECT_EQ(stream(path, options), expected) << n;
    }
  }
}

TEST_F(StreamingChunkerTest, ChunksLongerThanTheBufferAndWindowsAcrossBlocksMatchInMemory) {
  // Zeros cut at the maximum length, each chunk spanning more blocks than a
  // small buffer holds, then a boundary window 20 bytes into every 64 KiB, so
  // that every later cut falls on a window that starts in the block before
  // (blocks are multiples of 64 KiB) while a long chunk is still being hashed.
  std::vector<std::uint8_t> bytes(5 * 1024 * 1024, 0);
  bytes.resize(bytes.size() + 3 * 1024 * 1024);
  const auto noise = testdata::random_bytes(3 * 1024 * 1024, 13);
  std::copy(noise.begin(), noise.end(), bytes.begin() + 5 * 1024 * 1024);
  for (std::size_t p = 5 * 1024 * 1024 + 20; p < bytes.size(); p += 65'536)
    testdata::plant_boundary(bytes, p);
  const auto path = write("long", bytes);
  const auto expected = expected_for(bytes);
  ASSERT_GE(expected.size(), 12u);
  for (unsigned threads : {2u, 8u}) {
    for (std::size_t read_size : {std::size_t{262'147}, std::size_t{1} << 20, kStreamBufferSize}) {
      EXPECT_EQ(stream(path, {.threads = threads, .read_size = read_size}), expected)
          << "threads " << threads << " read " << read_size;
    }
  }
}

TEST_F(StreamingChunkerTest, ParallelFormsCutAndNameExactlyAsOneThreadDoes) {
  // Sizes at the edges of the input, of the blocks the threads share out
  // (64 KiB to 512 KiB in memory) and of the chunk length rules; planted
  // windows cut at the very last byte, straddle two blocks, or leave a block
  // shorter than a window at the end.
  constexpr std::size_t kKib = 1024;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> plant;  // the last byte of each boundary window
  };
  const Case cases[] = {
      {0, {}},
      {1, {}},
      {262'144, {}},
      {262'145, {262'143}},
      {1'048'576, {1'048'575}},
      {1'048'577, {524'288 + 20, 1'048'575}},
      {3'000'000, {700'000, 1'500'000, 2'999'999}},
      {4 * 1024 * kKib, {}},
      {4 * 1024 * kKib + 46, {3'145'728 + 10}},
      {9 * 512 * kKib, {512 * kKib + 5, 1'048'576 + 46, 4'718'591}},
  };
  for (const Case& c : cases) {
    auto bytes = testdata::random_bytes(c.size, c.size + 1);
    for (std::size_t p : c.plant)
      testdata::plant_boundary(bytes, p);
    const auto one = split_into_chunks(bytes, {.threads = 1});
    const auto ends = chunk_ends(bytes, {.threads = 1});
    for (std::size_t p : c.plant)  // each planted window does cut
      ASSERT_TRUE(std::ranges::find(ends, p + 1) != ends.end())
          << c.size << " at " << p << " " << ::testing::PrintToString(ends);
    const auto path = write("sized", bytes);
    const auto expected = expected_for(bytes);
    for (unsigned threads : {2u, 3u, 8u}) {
      const auto many = split_into_chunks(bytes, {.threads = threads});
      EXPECT_EQ(many, one) << c.size << " threads " << threads;
      EXPECT_EQ(chunk_ends(bytes, {.threads = threads}), ends) << c.size << " threads " << threads;
      for (std::size_t read_size :
           {std::size_t{262'147}, std::size_t{1} << 20, kStreamBufferSize}) {
        EXPECT_EQ(stream(path, {.threads = threads, .read_size = read_size}), expected)
            << c.size << " threads " << threads << " read " << read_size;
      }
    }
  }
}

TEST_F(StreamingChunkerTest, IdenticalFilesGiveIdenticalLists) {
  const auto bytes = testdata::random_bytes(2'000'000, 8);
  EXPECT_EQ(stream(write("a", bytes), {}), stream(write("b", bytes), {}));
}

TEST_F(StreamingChunkerTest, MissingFileIsAnIoError) {
  auto r = chunk_file_streaming(dir_ / "absent");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(r.error().message(), "No such file or directory");
}

// A pipe in a file's place would keep its reader waiting for a writer; a
// folder is no file either. Both are refused at the open.
TEST_F(StreamingChunkerTest, OnlyARegularFileIsRead) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  const std::pair<const char*, std::error_code> cases[] = {
      {"pipe", common::not_regular_file_error()},
      {"folder", std::make_error_code(std::errc::is_a_directory)},
  };
  for (const auto& [name, code] : cases) {
    auto chunks = chunk_file_streaming(dir_ / name);
    ASSERT_FALSE(chunks) << name;
    EXPECT_EQ(chunks.error().code, code) << name;
    auto bytes = read_chunk(dir_ / name, 0, 1);
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error().code, code) << name;
  }
}

// A stop set while a file is chunked ends the call before the next read,
// however much of the file is left, on one thread or several.
TEST_F(StreamingChunkerTest, AStopEndsTheChunkingBeforeTheNextRead) {
  const auto path = dir_ / "sparse";
  // A terabyte of holes: reading it all would take many minutes.
  std::filesystem::resize_file(write("sparse", {}), std::uint64_t{1} << 40);
  for (unsigned threads : {1u, 4u}) {
    std::atomic<bool> stop{true};
    auto chunks = chunk_file_streaming(path, {.threads = threads, .stop = &stop});
    ASSERT_FALSE(chunks) << threads;
    EXPECT_EQ(chunks.error().code, std::errc::operation_canceled) << threads;
  }
  const auto bytes = testdata::random_bytes(3'000'000, 9);
  std::atomic<bool> unset{false};
  EXPECT_EQ(stream(write("small", bytes), {.threads = 1, .stop = &unset}), expected_for(bytes));
}

TEST_F(StreamingChunkerTest, ReadChunkReturnsExactlyTheBytes) {
  const auto bytes = testdata::random_bytes(100'000, 4);
  const auto path = write("file", bytes);
  auto mid = read_chunk(path, 12'345, 50'000);
  ASSERT_TRUE(mid.has_value()) << mid.error().message();
  EXPECT_TRUE(std::equal(mid->begin(), mid->end(), bytes.begin() + 12'345));
  EXPECT_EQ(mid->size(), 50'000u);
  auto none = read_chunk(path, 100'000, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(StreamingChunkerTest, ReadChunkPastTheEndFails) {
  const auto path = write("file", testdata::random_bytes(1'000, 4));
  for (auto [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{990, 11},
                                {2'000, 1},
                                {0, ~std::uint64_t{0}},
                                {~std::uint64_t{0}, 2}}) {
    auto r = read_chunk(path, offset, length);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(r.error().code, unexpected_eof_error());
  }
  auto missing = read_chunk(dir_ / "absent", 0, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quarvane::storage
