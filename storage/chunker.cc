#include "storage/chunker.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "common/hex.h"
#include "common/sha256.h"
#include "parallel_scan.h"
#include "worker_group.h"

namespace quarvane::storage {

unsigned default_chunking_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Maps the pages of a fresh buffer in one call rather than one fault per
// 4 KiB page as the copy reaches them; under virtualisation those faults cost
// more than the copy. Contents are untouched; failure only loses the speed-up.
void prefault(void* p, std::size_t len) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kWorthIt = std::size_t{256} << 10;
  if (len < kWorthIt)
    return;
  const std::size_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + len) & ~(page - 1);
  if (begin < end)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)len;
#endif
}

}  // namespace

ChunkInfo make_chunk(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // Copy a block, then hash it from the copy while it is still in cache: the
  // input is read from memory once, not twice.
  constexpr std::size_t kBlock = 64 * 1024;
  ChunkInfo chunk;
  chunk.data.reserve(bytes.size());
  prefault(chunk.data.data(), bytes.size());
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
  // Chunks are independent: hash and copy them in parallel, longest first so
  // that no long one is left to run alone at the end.
  std::vector<std::size_t> order(ends.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ends[a] - start_of(a) > ends[b] - start_of(b);
  });
  std::vector<ChunkInfo> chunks(ends.size());
  workers.for_each_index(order.size(), [&](std::size_t i) {
    const std::size_t c = order[i];
    chunks[c] = make_chunk(bytes.subspan(start_of(c), ends[c] - start_of(c)), start_of(c));
  });
  return chunks;
}

}  // namespace quarvane::storage
