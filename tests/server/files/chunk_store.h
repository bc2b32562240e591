// ChunkStore: chunks by their SHA-256 name, in memory and, when a data folder
// is given, one file of plain bytes per chunk under it. A chunk is kept in the
// form it arrived in — the Zstandard frame of a compressed upload, the bytes
// of a plain one — in one MemoryFile, and turned into the other form only
// when a reader asks for it. An upload is checked once, decoded through a
// buffer the store reuses and hashed as it decodes, and costs one copy of
// what was sent; no step touches fresh memory of the process's own. A frame
// of stored blocks alone (an incompressible chunk) is hashed where it lies,
// with no decoding copy.
// Safe for any number of threads; readers never wait for one another.
#ifndef QUARVANE_TESTS_SERVER_FILES_CHUNK_STORE_H_
#define QUARVANE_TESTS_SERVER_FILES_CHUNK_STORE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/api_failure.h"
#include "core/scratch.h"
#include "files/memory_file.h"

namespace quarvane::test_server {

// Takes the next piece of a chunk's bytes; false stops the reading. A piece
// is valid only during the call.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// The most one chunk may expand to, whatever X-Chunk-Size claims.
inline constexpr std::uint64_t kMaxChunkSize = 64ULL << 20;

class ChunkStore {
 public:
  // `folder` empty: memory only. Otherwise chunks found there are loaded.
  explicit ChunkStore(std::filesystem::path folder = {});
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  bool contains(std::string_view hash) const;
  // The chunk's plain length; nothing when the chunk is unknown.
  std::optional<std::uint64_t> size(std::string_view hash) const;
  // The length of one Zstandard frame of the chunk: the frame it was
  // uploaded as (it was checked to decode to the chunk), or one made and
  // kept now. Nothing when the chunk is unknown or no frame can be made.
  // Downloads that ask for Zstandard are these frames one after another, so
  // serving them costs no compression.
  std::optional<std::uint64_t> frame_size(std::string_view hash);
  // Hands that frame to `sink` in one piece; false when there is none yet
  // (frame_size makes it) or `sink` refused it.
  bool read_frame(std::string_view hash, const ByteSink& sink) const;
  // Hands the chunk's plain bytes to `sink` in order, in pieces of at most a
  // few megabytes (a chunk kept as a frame is decoded again for each read).
  // False when the chunk is unknown or `sink` stopped the reading.
  bool read(std::string_view hash, const ByteSink& sink) const;

  // Checks one uploaded chunk and keeps a copy of it: `body` is a Zstandard
  // frame when `compressed`, else the plain bytes; `declared_size` is
  // X-Chunk-Size. 400 when the name is not a hash, the frame does not
  // decode, the size differs from the declared one, or the bytes do not hash
  // to the name; 500 when memory for it cannot be had. Answers whether the
  // chunk was new.
  ApiResult<bool> accept(std::string_view hash, std::span<const std::uint8_t> body, bool compressed,
                         std::optional<std::uint64_t> declared_size);

  std::size_t count() const;
  // Every stored chunk's hash.
  std::vector<std::string> hashes() const;
  // Forgets the chunks named (and their copies in the folder); answers how
  // many were stored. Their space in memory is not reused.
  std::uint64_t erase(const std::vector<std::string>& hashes);

 private:
  using Extent = MemoryFile::Extent;
  // One chunk: `plain` when it came plain (or from the data folder), else
  // `frame`; a plain chunk's frame is added on its first download.
  struct Entry {
    std::optional<Extent> plain;
    std::optional<Extent> frame;
    std::uint64_t size = 0;
  };
  class Decoder;

  std::optional<Entry> find(std::string_view hash) const;
  void persist(const std::string& hash) const;

  std::filesystem::path folder_;
  MemoryFile file_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> chunks_;
  mutable ScratchPool<Decoder> decoders_;
  mutable ScratchPool<ScratchBuffer> buffers_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_FILES_CHUNK_STORE_H_
