// Content-defined chunking of a file read as a stream: the desktop client's
// form of the one chunking rule (docs/chunk_format.md). It cuts exactly where
// split_into_chunks cuts the same bytes. Memory stays at one read buffer plus
// the 48-byte window whatever the file size. Blocking; free functions over
// their own file handle, safe to run many at once.
#ifndef QUARVANE_STORAGE_STREAMING_CHUNKER_H_
#define QUARVANE_STORAGE_STREAMING_CHUNKER_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/io_error.h"
#include "storage/chunker.h"

namespace quarvane::storage {

// The chunks of the file at `path` (already checked by the caller), with
// hash, offset and length (data left empty). A file of at most 262,144 bytes
// is read whole and is one chunk of the bytes actually read. Any failure to
// open, stat or read is returned as it is (IoError with an empty context: the
// caller names the file); chunks cut so far are dropped.
common::IoResult<std::vector<ChunkInfo>> chunk_file_streaming(const std::filesystem::path& path,
                                                              const ChunkingOptions& options = {});

// Exactly `length` bytes of the file at `path` from byte `offset`. A file that
// ends first fails with "failed to fill whole buffer". Interrupted reads are
// retried. The bytes are not compared with any chunk id.
common::IoResult<std::vector<std::uint8_t>> read_chunk(const std::filesystem::path& path,
                                                       std::uint64_t offset, std::uint64_t length);

// The error_code read_chunk reports for a file that ends too soon.
std::error_code unexpected_eof_error();

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_STREAMING_CHUNKER_H_
