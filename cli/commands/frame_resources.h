// FrameResources: what a check-in reuses chunk after chunk for the whole
// run: the worker pool, the compression contexts and the buffers files are
// read and compressed into. Building a context or touching fresh memory per
// chunk cost as much as the compression itself. Shared by the thread that
// prepares files and the one that sends them: every member is safe to call
// from several threads.
#ifndef QUARVANE_CLI_COMMANDS_FRAME_RESOURCES_H_
#define QUARVANE_CLI_COMMANDS_FRAME_RESOURCES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "cli/cli_error.h"
#include "cli/commands/checkin_local_file.h"
#include "common/worker_pool.h"
#include "storage/compression.h"

namespace quarvane::cli {

// The Zstandard level every chunk frame is made at.
inline constexpr int kChunkCompressionLevel = 3;

class FrameResources {
 public:
  explicit FrameResources(common::WorkerPool& pool) : pool_(pool) {}
  FrameResources(const FrameResources&) = delete;
  FrameResources& operator=(const FrameResources&) = delete;

  common::WorkerPool& pool() { return pool_; }

  // Threads the work of one file may take beside the sender once sending has
  // begun. The frames need only keep ahead of the sends, and the cores
  // left over are the server's when it runs on the same machine: a check-in
  // that took every core made its own uploads wait.
  unsigned background_threads() const { return std::max(2u, pool_.size() / 3); }

  // A buffer, handed back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(FrameResources* resources, std::unique_ptr<ByteBuffer> buffer)
        : resources_(resources), buffer_(std::move(buffer)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept {
      release();
      resources_ = other.resources_;
      buffer_ = std::move(other.buffer_);
      return *this;
    }
    ~Lease() { release(); }
    ByteBuffer& operator*() { return *buffer_; }

   private:
    void release() {
      if (buffer_)
        resources_->give_back(std::move(buffer_));
    }
    FrameResources* resources_ = nullptr;
    std::unique_ptr<ByteBuffer> buffer_;
  };

  // The buffer that holds `size` bytes with the least to spare, or else the
  // largest, so a large file does not grow a small buffer while a large one
  // lies idle.
  Lease take_buffer(std::size_t size);

  // One frame of `piece` at the start of `out`.
  // REQUIRES: out.size() >= storage::compress_bound(piece.size()).
  CliResult<std::span<const std::uint8_t>> compress(std::span<const std::uint8_t> piece,
                                                    std::span<std::uint8_t> out);

 private:
  CliResult<storage::Compressor> take_compressor();
  void give_back(storage::Compressor compressor);
  void give_back(std::unique_ptr<ByteBuffer> buffer);

  common::WorkerPool& pool_;
  std::mutex mu_;
  std::vector<storage::Compressor> compressors_;      // guarded by mu_
  std::vector<std::unique_ptr<ByteBuffer>> buffers_;  // guarded by mu_
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_FRAME_RESOURCES_H_
