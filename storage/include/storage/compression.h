// Zstandard compression of chunks and bounded decompression of downloads.
// Free functions without shared state: each call owns its library context,
// so any number may run at once on any threads.
#ifndef QUARVANE_STORAGE_COMPRESSION_H_
#define QUARVANE_STORAGE_COMPRESSION_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "storage/storage_error.h"

struct ZSTD_CCtx_s;

namespace quarvane::storage {

// The most a download may expand to: 4 GiB (2^32, not 2^32 - 1).
inline constexpr std::uint64_t kDecompressionLimit = 4'294'967'296ULL;

// Exactly one Zstandard frame at `level`; InvalidCompressionLevel outside 1..22.
std::expected<std::vector<std::uint8_t>, StorageError> compress(std::span<const std::uint8_t> input,
                                                                std::int32_t level);

// The most one frame of `input_size` bytes can take.
std::size_t compress_bound(std::size_t input_size);

// One Zstandard context at one level, kept for many frames: a caller that
// compresses chunk after chunk reuses its tables and writes into memory it
// already holds, instead of building both per chunk. The frames are those
// compress gives. One thread at a time.
class Compressor {
 public:
  // InvalidCompressionLevel outside 1..22.
  static std::expected<Compressor, StorageError> create(std::int32_t level);

  // One frame of `input` at the start of `out`; returns its length.
  // REQUIRES: out.size() >= compress_bound(input.size()).
  std::expected<std::size_t, StorageError> compress_into(std::span<const std::uint8_t> input,
                                                         std::span<std::uint8_t> out);

 private:
  using Context = std::unique_ptr<ZSTD_CCtx_s, void (*)(ZSTD_CCtx_s*)>;
  explicit Compressor(Context context) : context_(std::move(context)) {}
  Context context_;
};

// Decodes every frame in `input`, concatenated. More than kDecompressionLimit
// bytes of output fails with "decompressed output exceeds 4294967296 byte
// limit (possible decompression bomb)"; empty or truncated input fails with
// "incomplete frame".
std::expected<std::vector<std::uint8_t>, StorageError> decompress_bounded(
    std::span<const std::uint8_t> input);

// The same with another limit, so tests can prove the limit rule without
// allocating 4 GiB.
std::expected<std::vector<std::uint8_t>, StorageError> decompress_bounded(
    std::span<const std::uint8_t> input, std::uint64_t limit);

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_COMPRESSION_H_
