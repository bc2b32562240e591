#include "storage/chunker.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include "chunk_pipeline.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "worker_group.h"

namespace quarvane::storage {

unsigned default_chunking_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

bool ChunkInfo::operator==(const ChunkInfo& other) const {
  return hash == other.hash && offset == other.offset && length == other.length &&
         std::ranges::equal(data, other.data);
}

ChunkInfo make_chunk(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return {common::to_hex(common::sha256(bytes)), bytes, offset, bytes.size()};
}

namespace {

// The caller's bytes, viewed in place.
class MemorySource final : public internal::BlockSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  common::IoResult<std::span<const std::uint8_t>> read(std::uint64_t offset, std::size_t len,
                                                       std::uint8_t*) override {
    return bytes_.subspan(static_cast<std::size_t>(offset), len);
  }
  std::optional<std::uint64_t> length() const override { return bytes_.size(); }
  bool copies() const override { return false; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Blocks small enough that every thread has several, large enough that
// taking one costs nothing beside searching it. All of them may be in
// flight: a block ahead costs only its candidates, so the threads search on
// while the one the cut waits for is held up.
internal::PipelineShape in_memory_shape(std::size_t size, unsigned threads, bool hash) {
  constexpr std::size_t kSmallest = std::size_t{64} << 10;
  constexpr std::size_t kLargest = std::size_t{512} << 10;
  const std::size_t block =
      std::clamp<std::size_t>(size / (std::size_t{8} * threads), kSmallest, kLargest);
  return {block, (size + block - 1) / block, hash};
}

std::vector<ChunkInfo> cut_in_parallel(std::span<const std::uint8_t> bytes, unsigned threads,
                                       bool hash) {
  internal::WorkerGroup workers(threads);
  MemorySource source(bytes);
  internal::ChunkPipeline pipeline(source, in_memory_shape(bytes.size(), threads, hash), workers);
  // Memory cannot fail to read.
  std::vector<ChunkInfo> chunks = std::move(*pipeline.run());
  for (ChunkInfo& chunk : chunks) {
    chunk.data = bytes.subspan(static_cast<std::size_t>(chunk.offset),
                               static_cast<std::size_t>(chunk.length));
  }
  return chunks;
}

std::vector<std::uint64_t> cut_in_order(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> ends;
  BoundarySearch search;
  search.feed(
      bytes.size(),
      [&](std::size_t a, std::size_t b) { return find_first_boundary(bytes.data(), a, b); }, ends);
  if (ends.empty() || ends.back() != bytes.size())
    ends.push_back(bytes.size());
  return {ends.begin(), ends.end()};
}

}  // namespace

std::vector<std::uint64_t> chunk_ends(std::span<const std::uint8_t> bytes,
                                      const ChunkingOptions& options) {
  if (bytes.empty())
    return {};
  if (bytes.size() <= kMinChunkSize)
    return {bytes.size()};
  const unsigned threads = internal::threads_for(bytes.size(), options.threads);
  if (threads == 1)
    return cut_in_order(bytes);
  std::vector<std::uint64_t> ends;
  for (const ChunkInfo& chunk : cut_in_parallel(bytes, threads, false))
    ends.push_back(chunk.offset + chunk.length);
  return ends;
}

std::vector<ChunkInfo> split_into_chunks(std::span<const std::uint8_t> bytes,
                                         const ChunkingOptions& options) {
  if (bytes.empty())
    return {};
  if (bytes.size() <= kMinChunkSize)
    return {make_chunk(bytes, 0)};
  const unsigned threads = internal::threads_for(bytes.size(), options.threads);
  if (threads > 1)
    return cut_in_parallel(bytes, threads, true);
  std::vector<ChunkInfo> chunks;
  std::uint64_t start = 0;
  for (std::uint64_t end : cut_in_order(bytes)) {
    chunks.push_back(make_chunk(bytes.subspan(start, end - start), start));
    start = end;
  }
  return chunks;
}

}  // namespace quarvane::storage
