#include "storage/chunker.h"

#include <algorithm>
#include <thread>

#include "common/hex.h"
#include "common/sha256.h"
#include "parallel_scan.h"
#include "worker_group.h"

namespace quarvane::storage {

unsigned default_chunking_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

ChunkInfo make_chunk(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // Copy a block, then hash it from the copy while it is still in cache: the
  // input is read from memory once, not twice.
  constexpr std::size_t kBlock = 64 * 1024;
  ChunkInfo chunk;
  chunk.data.reserve(bytes.size());
  common::Sha256 sha;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t len = std::min(kBlock, bytes.size() - at);
    chunk.data.insert(chunk.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    sha.update({chunk.data.data() + at, len});
  }
  chunk.hash = common::to_hex(sha.finish());
  chunk.offset = offset;
  chunk.length = bytes.size();
  return chunk;
}

namespace {

std::vector<std::uint64_t> cut_all(std::span<const std::uint8_t> bytes,
                                   internal::WorkerGroup& workers) {
  std::vector<std::size_t> ends;
  BoundarySearch search;
  if (workers.size() == 1) {
    search.feed(
        bytes.size(),
        [&](std::size_t a, std::size_t b) { return find_first_boundary(bytes.data(), a, b); },
        ends);
  } else {
    const auto candidates =
        internal::parallel_candidates(bytes.data(), kWindowSize - 1, bytes.size(), workers);
    search.feed(bytes.size(), internal::FirstInList{candidates}, ends);
  }
  if (ends.empty() || ends.back() != bytes.size()) ends.push_back(bytes.size());
  return {ends.begin(), ends.end()};
}

}  // namespace

std::vector<std::uint64_t> chunk_ends(std::span<const std::uint8_t> bytes,
                                      const ChunkingOptions& options) {
  if (bytes.empty()) return {};
  if (bytes.size() <= kMinChunkSize) return {bytes.size()};
  internal::WorkerGroup workers(internal::threads_for(bytes.size(), options.threads));
  return cut_all(bytes, workers);
}

std::vector<ChunkInfo> split_into_chunks(std::span<const std::uint8_t> bytes,
                                         const ChunkingOptions& options) {
  if (bytes.empty()) return {};
  if (bytes.size() <= kMinChunkSize) return {make_chunk(bytes, 0)};
  internal::WorkerGroup workers(internal::threads_for(bytes.size(), options.threads));
  const std::vector<std::uint64_t> ends = cut_all(bytes, workers);
  std::vector<ChunkInfo> chunks(ends.size());
  // Chunks are independent: hash and copy them in parallel.
  workers.for_each_index(ends.size(), [&](std::size_t i) {
    const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
    chunks[i] = make_chunk(bytes.subspan(start, ends[i] - start), start);
  });
  return chunks;
}

}  // namespace quarvane::storage
