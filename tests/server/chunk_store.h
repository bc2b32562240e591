// ChunkStore: chunk bytes (plain, as hashed) by their SHA-256 name, in memory
// and, when a data folder is given, one file per chunk under it. Safe for
// any number of threads; readers never wait for one another.
#ifndef QUARVANE_TESTS_SERVER_CHUNK_STORE_H_
#define QUARVANE_TESTS_SERVER_CHUNK_STORE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api_failure.h"

namespace quarvane::test_server {

using ChunkBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The most one chunk may expand to, whatever X-Chunk-Size claims.
inline constexpr std::uint64_t kMaxChunkSize = 64ULL << 20;

class ChunkStore {
 public:
  // `folder` empty: memory only. Otherwise chunks found there are loaded.
  explicit ChunkStore(std::filesystem::path folder = {});

  bool contains(std::string_view hash) const;
  ChunkBytes get(std::string_view hash) const;
  // One Zstandard frame of the chunk: the frame it was uploaded as (it was
  // checked to decode to the chunk), or one made and kept on first use.
  // Null when the chunk is unknown. Downloads that ask for Zstandard are
  // these frames one after another, so serving them costs no compression.
  ChunkBytes frame(std::string_view hash);

  // Checks one uploaded chunk and keeps it: `body` is a Zstandard frame when
  // `compressed`, else the plain bytes; `declared_size` is X-Chunk-Size.
  // 400 when the name is not a hash, the frame does not decode, the size
  // differs from the declared one, or the bytes do not hash to the name.
  // Answers whether the chunk was new.
  ApiResult<bool> accept(std::string_view hash, std::string_view body, bool compressed,
                         std::optional<std::uint64_t> declared_size);

  std::size_t count() const;

 private:
  void persist(const std::string& hash, const std::vector<std::uint8_t>& bytes) const;

  std::filesystem::path folder_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, ChunkBytes> chunks_;
  std::unordered_map<std::string, ChunkBytes> frames_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CHUNK_STORE_H_
