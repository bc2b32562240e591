// Zstandard frames decoded as their bytes arrive, for the downloads that
// write a body out (or keep its head) without holding it whole. Fed in pieces
// of any size, a stream gives what decompress_bounded gives for the whole
// body: the same bytes, or the same failure with the same text. One body at
// a time per stream, one thread at a time; reset() begins the next body on
// the decoder's memory, which a run of many small downloads would otherwise
// take from the system and give back once per file.
#ifndef QUARVANE_STORAGE_ZSTD_STREAM_H_
#define QUARVANE_STORAGE_ZSTD_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "storage/compression.h"
#include "storage/storage_error.h"

struct ZSTD_DCtx_s;

namespace quarvane::storage {

class ZstdStream {
 public:
  // Takes each decoded run. False stops the body: the taker's own failure,
  // which it reports itself.
  using Output = std::function<bool(std::span<const std::uint8_t>)>;

  explicit ZstdStream(std::uint64_t limit = kDecompressionLimit);
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // Decodes `piece` and hands what it gives to `out`. False once the body
  // has failed, here or in `out`.
  bool write(std::span<const std::uint8_t> piece, const Output& out);
  // After the last piece: the body must end where a frame ends, so an empty
  // or cut body is an "incomplete frame".
  bool finish();
  // Forgets the body so far (bytes, failure, open frame): the stream is as
  // a new one of the same limit.
  void reset();

  // The decoder's own failure, worded as decompress_bounded words it.
  const std::optional<StorageError>& error() const { return error_; }
  std::uint64_t produced() const { return produced_; }

 private:
  struct DctxFree {
    void operator()(ZSTD_DCtx_s* dctx) const;
  };

  bool fail(StorageError error);

  std::uint64_t limit_;
  std::unique_ptr<ZSTD_DCtx_s, DctxFree> dctx_;
  std::vector<std::uint8_t> buffer_;
  // Non-zero while a frame is open; a body that has not begun counts as one.
  std::size_t pending_ = 1;
  std::uint64_t produced_ = 0;
  bool stopped_ = false;
  std::optional<StorageError> error_;
};

}  // namespace quarvane::storage

#endif  // QUARVANE_STORAGE_ZSTD_STREAM_H_
