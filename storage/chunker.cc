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
  if (len < kWorthIt) return;
  const std::size_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + len) & ~(page - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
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

namespace {

// Several threads: the input is searched piece by piece, and while one piece
// is searched the chunks cut in the previous one are hashed and copied, so no
// thread waits for the slowest of a phase.
std::vector<ChunkInfo> split_pipelined(std::span<const std::uint8_t> bytes, std::size_t piece,
                                       internal::WorkerGroup& workers) {
  constexpr std::size_t kSlice = std::size_t{256} << 10;
  const std::size_t n = bytes.size();
  std::vector<std::uint64_t> ends;
  std::vector<ChunkInfo> chunks;
  BoundarySearch search;
  std::size_t made = 0;  // chunks[0, made) are done or being made

  // Makes every chunk cut so far, alongside scanning [from, to).
  auto phase = [&](std::size_t from, std::size_t to, std::vector<std::vector<std::size_t>>& found) {
    const std::size_t first = made;
    const std::size_t count = ends.size() - first;
    chunks.resize(ends.size());
    made = ends.size();
    const std::size_t slices = from < to ? (to - from + kSlice - 1) / kSlice : 0;
    found.assign(slices, {});
    workers.for_each_index(count + slices, [&](std::size_t i) {
      if (i < count) {
        const std::size_t c = first + i;
        const std::uint64_t start = c == 0 ? 0 : ends[c - 1];
        chunks[c] = make_chunk(bytes.subspan(start, ends[c] - start), start);
      } else {
        const std::size_t a = from + (i - count) * kSlice;
        find_boundary_candidates(bytes.data(), a, std::min(to, a + kSlice), found[i - count]);
      }
    });
  };

  std::vector<std::vector<std::size_t>> found;
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> local;
  for (std::size_t at = 0; at < n; at += piece) {
    const std::size_t len = std::min(piece, n - at);
    // Positions before the 48th byte have no full window and are never tested.
    phase(std::max(at, kWindowSize - 1), at + len, found);
    candidates.clear();
    for (const auto& f : found) candidates.insert(candidates.end(), f.begin(), f.end());
    local.clear();
    search.feed(len, internal::FirstInList{candidates, at}, local);
    for (std::size_t e : local) ends.push_back(at + e);
  }
  if (ends.empty() || ends.back() != n) ends.push_back(n);
  phase(0, 0, found);
  return chunks;
}

}  // namespace

std::vector<ChunkInfo> split_into_chunks(std::span<const std::uint8_t> bytes,
                                         const ChunkingOptions& options) {
  if (bytes.empty()) return {};
  if (bytes.size() <= kMinChunkSize) return {make_chunk(bytes, 0)};
  internal::WorkerGroup workers(internal::threads_for(bytes.size(), options.threads));
  if (workers.size() > 1) {
    return split_pipelined(bytes, std::max<std::size_t>(1, options.read_size), workers);
  }
  std::vector<ChunkInfo> chunks;
  std::uint64_t start = 0;
  for (std::uint64_t end : cut_all(bytes, workers)) {
    chunks.push_back(make_chunk(bytes.subspan(start, end - start), start));
    start = end;
  }
  return chunks;
}

}  // namespace quarvane::storage
