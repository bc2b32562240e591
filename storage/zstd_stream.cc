#include "storage/zstd_stream.h"

#include <zstd.h>

namespace quarvane::storage {

void ZstdStream::DctxFree::operator()(ZSTD_DCtx* dctx) const {
  ZSTD_freeDCtx(dctx);
}

ZstdStream::ZstdStream(std::uint64_t limit)
    : limit_(limit), dctx_(ZSTD_createDCtx()), buffer_(ZSTD_DStreamOutSize()) {}

ZstdStream::~ZstdStream() = default;

bool ZstdStream::write(std::span<const std::uint8_t> piece, const Output& out) {
  if (stopped_)
    return false;
  if (!dctx_)
    return fail(StorageError::decompression("out of memory"));
  ZSTD_inBuffer in{piece.data(), piece.size(), 0};
  for (;;) {
    ZSTD_outBuffer ob{buffer_.data(), buffer_.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(dctx_.get(), &ob, &in);
    if (ZSTD_isError(rc))
      return fail(StorageError::decompression(ZSTD_getErrorName(rc)));
    pending_ = rc;
    produced_ += ob.pos;
    if (produced_ > limit_)
      return fail(StorageError::decompression_bomb(limit_));
    if (ob.pos > 0 && !out({buffer_.data(), ob.pos})) {
      stopped_ = true;
      return false;
    }
    // Input used up and the decoder holds nothing more. A full buffer may
    // hide more, unless a frame has just ended: another call would only
    // open the next frame and leave it waiting for a header.
    if (in.pos == in.size && (ob.pos < ob.size || rc == 0))
      return true;
  }
}

bool ZstdStream::finish() {
  if (stopped_)
    return false;
  if (pending_ != 0)
    return fail(StorageError::decompression("incomplete frame"));
  return true;
}

void ZstdStream::reset() {
  if (dctx_)
    ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_only);
  pending_ = 1;
  produced_ = 0;
  stopped_ = false;
  error_.reset();
}

bool ZstdStream::fail(StorageError error) {
  error_ = std::move(error);
  stopped_ = true;
  return false;
}

}  // namespace quarvane::storage
