/*
 * Cuts bytes held in memory into content-defined chunks and names each by the SHA-256 of its
 * bytes. BoundarySearch applies the length rules to the boundary candidates and yields end
 * offsets; hashing follows, since it needs both ends of a chunk. The chunks are views, so the
 * caller's bytes must outlive them.
 */
#include "storage/chunker.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/hex.h"
#include "common/sha256.h"
#include "parallel_scan.h"
#include "worker_group.h"

namespace quarvane::storage {

unsigned default_chunking_threads() {
  // hardware_concurrency may return 0 when the count is unknown.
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

std::vector<std::uint64_t> cut_all(std::span<const std::uint8_t> bytes,
                                   internal::WorkerGroup& workers) {
  std::vector<std::size_t> ends;
  BoundarySearch search;
  // One worker searches only the ranges feed asks for. Several first collect the candidates in
  // parallel, because each cut depends on the one before it and has to be chosen in order.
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
  // Bytes after the last cut form a final chunk: 4,194,305 zeros give the end 4,194,304 from the
  // search and 4,194,305 here. Empty input would get a zero-length chunk, so callers return before
  // this.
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
  internal::WorkerGroup workers(internal::threads_for(bytes.size(), options.threads));
  return cut_all(bytes, workers);
}

std::vector<ChunkInfo> split_into_chunks(std::span<const std::uint8_t> bytes,
                                         const ChunkingOptions& options) {
  if (bytes.empty())
    return {};
  if (bytes.size() <= kMinChunkSize)
    return {make_chunk(bytes, 0)};
  internal::WorkerGroup workers(internal::threads_for(bytes.size(), options.threads));
  const std::vector<std::uint64_t> ends = cut_all(bytes, workers);
  auto start_of = [&](std::size_t c) {
    return c == 0 ? std::uint64_t{0} : ends[c - 1];
  };
  // Chunks are independent: hash them in parallel, longest first so that no
  // long one is left to run alone at the end.
  std::vector<std::size_t> order(ends.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Ends 10, 40, 60 mean lengths 10, 30, 20 and so the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ends[a] - start_of(a) > ends[b] - start_of(b);
  });
  std::vector<ChunkInfo> chunks(ends.size());
  workers.for_each_index(order.size(), [&](std::size_t i) {
    const std::size_t c = order[i];
    // Each task writes its own element, which needs no lock and puts the chunks back in stream
    // order.
    chunks[c] = make_chunk(bytes.subspan(start_of(c), ends[c] - start_of(c)), start_of(c));
  });
  return chunks;
}

}  // namespace quarvane::storage
