/*
 * Keeps idle buffers and compressors in two lists under one mutex and creates a new one only when
 * the list is empty. compress() borrows a compressor for a single call, while a buffer leaves
 * inside a Lease whose end puts it back.
 */
#include "cli/commands/frame_resources.h"

#include <utility>

namespace quarvane::cli {

FrameResources::Lease FrameResources::take_buffer(std::size_t size) {
  std::lock_guard lock(mu_);
  // The size only guides the choice among kept buffers. Nothing is grown here, so the buffer
  // handed out may have less capacity than asked for.
  if (buffers_.empty())
    return Lease(this, std::make_unique<ByteBuffer>());
  auto fits = [size](const auto& buffer) {
    return buffer->capacity() >= size;
  };
  // With capacities 4, 16 and 64, a request for 10 picks 16, the smallest that fits, and a request
  // for 100 picks 64, the largest there is.
  auto best = buffers_.end();
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    if (best == buffers_.end()) {
      best = it;
    } else if (fits(*it) ? !fits(*best) || (*it)->capacity() < (*best)->capacity()
                         : !fits(*best) && (*it)->capacity() > (*best)->capacity()) {
      best = it;
    }
  }
  Lease lease(this, std::move(*best));
  buffers_.erase(best);
  return lease;
}

CliResult<std::span<const std::uint8_t>> FrameResources::compress(
    std::span<const std::uint8_t> piece, std::span<std::uint8_t> out) {
  auto compressor = take_compressor();
  if (!compressor)
    return std::unexpected(std::move(compressor.error()));
  auto length = compressor->compress_into(piece, out);
  // Handed back before the result is looked at, so a failed compression does not lose the context.
  give_back(std::move(*compressor));
  if (!length)
    return std::unexpected(CliError::other(length.error().message()));
  return out.first(*length);
}

CliResult<storage::Compressor> FrameResources::take_compressor() {
  {
    // The lock covers only the list, so creating a compressor below holds up no other thread.
    std::lock_guard lock(mu_);
    if (!compressors_.empty()) {
      storage::Compressor compressor = std::move(compressors_.back());
      compressors_.pop_back();
      return compressor;
    }
  }
  auto made = storage::Compressor::create(kChunkCompressionLevel);
  if (!made)
    return std::unexpected(CliError::other(made.error().message()));
  return std::move(*made);
}

void FrameResources::give_back(storage::Compressor compressor) {
  std::lock_guard lock(mu_);
  compressors_.push_back(std::move(compressor));
}

void FrameResources::give_back(std::unique_ptr<ByteBuffer> buffer) {
  std::lock_guard lock(mu_);
  buffers_.push_back(std::move(buffer));
}

}  // namespace quarvane::cli
