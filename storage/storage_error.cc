/*
 * Builds errors through named factories and words them on demand, the kind choosing the prefix.
 * Text errors keep level 0; an invalid level keeps its number and an empty detail.
 */
#include "storage/storage_error.h"

namespace quarvane::storage {

StorageError StorageError::compression(std::string detail) {
  return StorageError(Kind::kCompression, std::move(detail), 0);
}
StorageError StorageError::decompression(std::string detail) {
  return StorageError(Kind::kDecompression, std::move(detail), 0);
}
// Shares its kind with other decompression failures, so only the detail text tells it apart.
StorageError StorageError::decompression_bomb(std::uint64_t limit) {
  return decompression("decompressed output exceeds " + std::to_string(limit) +
                       " byte limit (possible decompression bomb)");
}
StorageError StorageError::invalid_compression_level(std::int32_t level) {
  return StorageError(Kind::kInvalidCompressionLevel, {}, level);
}

std::string StorageError::message() const {
  switch (kind_) {
    case Kind::kCompression:
      return "Compression failed: " + detail_;
    case Kind::kDecompression:
      return "Decompression failed: " + detail_;
    case Kind::kInvalidCompressionLevel:
      return "Invalid compression level: " + std::to_string(level_) + " (must be 1-22)";
  }
  // Reached only if kind_ holds none of the three enumerators.
  return {};
}

}  // namespace quarvane::storage
