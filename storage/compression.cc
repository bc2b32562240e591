#include "storage/compression.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quarvane::storage {
namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

constexpr std::int32_t kMinLevel = 1;
constexpr std::int32_t kMaxLevel = 22;
// The first output allocation of a decode; a frame header's claimed size is
// trusted only up to this much, so a tiny body cannot make us reserve 4 GiB.
constexpr std::size_t kInitialDecodeBuffer = std::size_t{1} << 20;

}  // namespace

std::expected<std::vector<std::uint8_t>, StorageError> compress(std::span<const std::uint8_t> input,
                                                                std::int32_t level) {
  if (level < kMinLevel || level > kMaxLevel) {
    return std::unexpected(StorageError::invalid_compression_level(level));
  }
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx)
    return std::unexpected(StorageError::compression("out of memory"));
  std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(rc)) {
    return std::unexpected(StorageError::compression(ZSTD_getErrorName(rc)));
  }

  std::vector<std::uint8_t> out(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  for (;;) {
    rc = ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_end);
    if (ZSTD_isError(rc)) {
      return std::unexpected(StorageError::compression(ZSTD_getErrorName(rc)));
    }
    if (rc == 0)
      break;  // frame ended and flushed
    // The bound makes this rare; grow rather than rely on it.
    out.resize(out.size() + std::max<std::size_t>(rc, ZSTD_CStreamOutSize()));
    ob.dst = out.data();
    ob.size = out.size();
  }
  out.resize(ob.pos);
  return out;
}

std::size_t compress_bound(std::size_t input_size) {
  return ZSTD_compressBound(input_size);
}

std::expected<Compressor, StorageError> Compressor::create(std::int32_t level) {
  if (level < kMinLevel || level > kMaxLevel) {
    return std::unexpected(StorageError::invalid_compression_level(level));
  }
  Context context(ZSTD_createCCtx(), [](ZSTD_CCtx* c) { ZSTD_freeCCtx(c); });
  if (!context)
    return std::unexpected(StorageError::compression("out of memory"));
  const std::size_t rc = ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(rc)) {
    return std::unexpected(StorageError::compression(ZSTD_getErrorName(rc)));
  }
  return Compressor(std::move(context));
}

std::expected<std::size_t, StorageError> Compressor::compress_into(
    std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  // The parameters stay; only the frame in progress is dropped.
  ZSTD_CCtx_reset(context_.get(), ZSTD_reset_session_only);
  const std::size_t written =
      ZSTD_compress2(context_.get(), out.data(), out.size(), input.data(), input.size());
  if (ZSTD_isError(written)) {
    return std::unexpected(StorageError::compression(ZSTD_getErrorName(written)));
  }
  return written;
}

std::expected<std::vector<std::uint8_t>, StorageError> decompress_bounded(
    std::span<const std::uint8_t> input) {
  return decompress_bounded(input, kDecompressionLimit);
}

std::expected<std::vector<std::uint8_t>, StorageError> decompress_bounded(
    std::span<const std::uint8_t> input, std::uint64_t limit) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx)
    return std::unexpected(StorageError::decompression("out of memory"));

  // We stop once one byte beyond the limit exists: that byte proves the bomb.
  const std::uint64_t cap = limit + 1;
  std::uint64_t first = kInitialDecodeBuffer;
  unsigned long long claimed = ZSTD_getFrameContentSize(input.data(), input.size());
  if (claimed != ZSTD_CONTENTSIZE_UNKNOWN && claimed != ZSTD_CONTENTSIZE_ERROR) {
    first = std::min<std::uint64_t>(std::max<std::uint64_t>(claimed, 1), first);
  }
  first = std::min(first, cap);

  std::vector<std::uint8_t> out(static_cast<std::size_t>(first));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  // Non-zero while a frame is open; empty input has not even begun one.
  std::size_t pending = 1;
  for (;;) {
    if (ob.pos == ob.size) {
      if (ob.size >= cap)
        return std::unexpected(StorageError::decompression_bomb(limit));
      std::uint64_t grown = std::min<std::uint64_t>(std::uint64_t{ob.size} * 2, cap);
      out.resize(static_cast<std::size_t>(grown));
      ob.dst = out.data();
      ob.size = out.size();
    }
    if (in.pos == in.size && pending == 0)
      break;
    std::size_t before_in = in.pos;
    std::size_t before_out = ob.pos;
    std::size_t rc = ZSTD_decompressStream(dctx.get(), &ob, &in);
    if (ZSTD_isError(rc)) {
      return std::unexpected(StorageError::decompression(ZSTD_getErrorName(rc)));
    }
    pending = rc;
    // All input taken and room left over: the decoder has nothing more to give.
    if (in.pos == in.size && ob.pos < ob.size)
      break;
    if (in.pos == before_in && ob.pos == before_out)
      break;  // no progress possible
  }
  if (pending != 0)
    return std::unexpected(StorageError::decompression("incomplete frame"));
  if (ob.pos > limit)
    return std::unexpected(StorageError::decompression_bomb(limit));
  out.resize(ob.pos);
  return out;
}

}  // namespace quarvane::storage
