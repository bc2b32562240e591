// StorageError: the one error family of the chunking and compression library.
#ifndef QUARVANE_STORAGE_STORAGE_ERROR_H_
#define QUARVANE_STORAGE_STORAGE_ERROR_H_

#include <cstdint>
#include <string>
#include <variant>

namespace quarvane::storage {

class StorageError {
 public:
  enum class Kind { kCompression, kDecompression, kInvalidCompressionLevel };

  static StorageError compression(std::string detail);
  static StorageError decompression(std::string detail);
  // A decompression whose output passed `limit` bytes.
  static StorageError decompression_bomb(std::uint64_t limit);
  static StorageError invalid_compression_level(std::int32_t level);

  Kind kind() const { return kind_; }
  // The library's or our own detail text (empty for an invalid level).
  const std::string& detail() const { return detail_; }
  std::int32_t level() const { return level_; }

  // "Compression failed: {}", "Decompression failed: {}" or
  // "Invalid compression level: {} (must be 1-22)".
  std::string message() const;

 private:
  StorageError(Kind kind, std::string detail, std::int32_t level)
      : kind_(kind), detail_(std::move(detail)), level_(level) {}
  Kind kind_;
  std::string detail_;
  std::int32_t level_ = 0;
};

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_STORAGE_ERROR_H_
