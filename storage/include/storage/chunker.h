// Content-defined chunking of a file held in memory: the command-line client's
// form of the one chunking rule (docs/chunk_format.md). The streaming form in
// storage/streaming_chunker.h cuts the same bytes at the same places and gives
// the same ids. Free functions without shared state; safe on any threads.
#ifndef QUARVANE_STORAGE_CHUNKER_H_
#define QUARVANE_STORAGE_CHUNKER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/boundary_search.h"

namespace quarvane::storage {

// One chunk of a file, owned by the caller.
struct ChunkInfo {
  std::string hash;  // SHA-256 of the bytes, 64 lowercase hex digits
  // The chunk's bytes as a view of the input given to split_into_chunks or
  // make_chunk, valid while that input lives; empty from the streaming chunker.
  std::span<const std::uint8_t> data;
  std::uint64_t offset = 0;  // first byte's position in the file
  std::uint64_t length = 0;

  // The same id, place and bytes (wherever the bytes are held).
  bool operator==(const ChunkInfo& other) const;
};

// Every processor this machine reports (at least 1).
unsigned default_chunking_threads();

// How much of the machine one call may use; results never depend on it.
struct ChunkingOptions {
  // Threads for this call, the caller's own included. A caller that already
  // chunks several files at once (one per processor) passes 1.
  unsigned threads = default_chunking_threads();
  // Bytes asked of one streaming read; only tests change it.
  std::size_t read_size = kStreamBufferSize;
  // When given and set, a streaming call reads no further and fails with
  // std::errc::operation_canceled (checked before each read), so a cancel
  // never waits for the rest of a large file. The in-memory form ignores it.
  const std::atomic<bool>* stop = nullptr;
};

// Cuts `bytes` into chunks: ascending offsets, no gaps, no overlap, lengths
// summing to bytes.size(). Empty input gives no chunks; input of at most
// 262,144 bytes gives one. Cannot fail. The chunks view `bytes` rather than
// copy them: the caller keeps `bytes` alive while it uses their data.
std::vector<ChunkInfo> split_into_chunks(std::span<const std::uint8_t> bytes,
                                         const ChunkingOptions& options = {});

// The record of one chunk: its SHA-256 id, a view of `bytes`, `offset` and
// the length.
ChunkInfo make_chunk(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Just the cut points of split_into_chunks: the end offset (one past the last
// byte) of every chunk, in order. For the benchmark and diagnostics.
std::vector<std::uint64_t> chunk_ends(std::span<const std::uint8_t> bytes,
                                      const ChunkingOptions& options = {});

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_CHUNKER_H_
