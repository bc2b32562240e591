#include "storage/streaming_chunker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "chunk_pipeline.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "worker_group.h"

namespace quarvane::storage {
namespace {

class UnexpectedEofCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quarvane.storage"; }
  std::string message(int) const override { return "failed to fill whole buffer"; }
};

// Closes the descriptor on every path out.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

common::IoError os_error(int err) {
  return common::IoError::from_errno({}, err);
}

common::IoResult<int> open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::unexpected(os_error(errno));
  return fd;
}

// Reads into `dst` from `offset` until it is full or the file ends; the
// count read, or the error of a failing read.
common::IoResult<std::size_t> pread_full(int fd, std::uint8_t* dst, std::size_t len,
                                         std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, dst + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string hex_digest(common::Sha256& sha) {
  const common::Sha256Digest d = sha.finish();
  return common::to_hex(d);
}

// One read at a time into the whole buffer, boundaries searched lazily on the
// calling thread: the form for callers that chunk many files at once.
class SerialStreamer {
 public:
  SerialStreamer(int fd, std::size_t read_size)
      : fd_(fd),
        read_size_(read_size),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kHistory + read_size)) {
    std::memset(buffer_.get(), 0, kHistory);
  }

  common::IoResult<std::vector<ChunkInfo>> run() {
    for (;;) {
      std::size_t got;
      for (;;) {
        const ssize_t n =
            ::pread(fd_, buffer_.get() + kHistory, read_size_, static_cast<off_t>(consumed_));
        if (n >= 0) {
          got = static_cast<std::size_t>(n);
          break;
        }
        if (errno != EINTR)
          return std::unexpected(os_error(errno));
      }
      if (got == 0)
        break;
      consume(got);
    }
    if (search_.open_length() > 0) {
      chunks_.push_back({hex_digest(sha_), {}, chunk_start_, search_.open_length()});
    }
    return std::move(chunks_);
  }

 private:
  static constexpr std::size_t kHistory = kWindowSize - 1;

  void consume(std::size_t len) {
    const std::uint8_t* piece = buffer_.get() + kHistory;
    ends_.clear();
    search_.feed(
        len,
        [&](std::size_t a, std::size_t b) {
          return find_first_boundary(buffer_.get(), a + kHistory, b + kHistory) - kHistory;
        },
        ends_);
    std::size_t at = 0;
    for (std::size_t end : ends_) {
      sha_.update({piece + at, end - at});
      const std::uint64_t stop = consumed_ + end;
      chunks_.push_back({hex_digest(sha_), {}, chunk_start_, stop - chunk_start_});
      chunk_start_ = stop;
      at = end;
    }
    sha_.update({piece + at, len - at});
    // The stream's last 47 bytes become the next read's history.
    std::memmove(buffer_.get(), buffer_.get() + len, kHistory);
    consumed_ += len;
  }

  int fd_;
  std::size_t read_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // kHistory bytes of history, then one read
  BoundarySearch search_;
  common::Sha256 sha_;
  std::vector<std::size_t> ends_;
  std::uint64_t consumed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
};

// A file read block by block into the pipeline's slots, which share the one
// buffer: any thread reads the next block into a free slot, and a slot is
// free again once its bytes are hashed, so a long chunk holds only the
// blocks it has not hashed yet while the other threads read and hash ahead.
class FileSource final : public internal::BlockSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  common::IoResult<std::span<const std::uint8_t>> read(std::uint64_t offset, std::size_t len,
                                                       std::uint8_t* room) override {
    auto got = pread_full(fd_, room, len, offset);
    if (!got)
      return std::unexpected(got.error());
    return std::span<const std::uint8_t>(room, *got);
  }
  std::optional<std::uint64_t> length() const override { return std::nullopt; }
  bool copies() const override { return true; }

  // The buffer cut into blocks: enough of them for every thread to have a few
  // in flight, each at least a window long.
  static std::optional<internal::PipelineShape> shape(std::size_t buffer_size) {
    const std::size_t slots =
        std::clamp<std::size_t>(buffer_size / kBlockTarget, kMinSlots, kMaxSlots);
    if (buffer_size / slots < kWindowSize)
      return std::nullopt;
    return internal::PipelineShape{buffer_size / slots, slots, true};
  }

 private:
  static constexpr std::size_t kBlockTarget = std::size_t{512} << 10;
  static constexpr std::size_t kMinSlots = 4;
  static constexpr std::size_t kMaxSlots = 64;

  int fd_;
};

common::IoResult<std::vector<ChunkInfo>> chunk_small_file(int fd) {
  std::vector<std::uint8_t> bytes(kMinChunkSize);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size())
      bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  std::vector<ChunkInfo> chunks;
  if (got > 0)
    chunks.push_back({common::sha256_hex(std::span(bytes.data(), got)), {}, 0, got});
  return chunks;
}

}  // namespace

std::error_code unexpected_eof_error() {
  static const UnexpectedEofCategory category;
  return {1, category};
}

common::IoResult<std::vector<ChunkInfo>> chunk_file_streaming(const std::filesystem::path& path,
                                                              const ChunkingOptions& options) {
  auto fd = open_for_reading(path);
  if (!fd)
    return std::unexpected(fd.error());
  File file(*fd);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0)
    return std::unexpected(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0)
    return std::vector<ChunkInfo>{};
  if (size <= kMinChunkSize)
    return chunk_small_file(file.fd());

  // No more buffer than the file needs: the desktop chunks many files, most
  // of them far smaller than one read. (One that grows meanwhile is simply
  // read in more pieces.) The buffer is never zero-filled: reads write it.
  const auto buffer_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, std::max<std::size_t>(1, options.read_size)));
  const unsigned threads = internal::threads_for(buffer_size, options.threads);
  const std::optional<internal::PipelineShape> shape = FileSource::shape(buffer_size);
  if (threads == 1 || !shape)
    return SerialStreamer(file.fd(), buffer_size).run();
  internal::WorkerGroup workers(threads);
  FileSource source(file.fd());
  return internal::ChunkPipeline(source, *shape, workers).run();
}

common::IoResult<std::vector<std::uint8_t>> read_chunk(const std::filesystem::path& path,
                                                       std::uint64_t offset, std::uint64_t length) {
  auto fd = open_for_reading(path);
  if (!fd)
    return std::unexpected(fd.error());
  File file(*fd);
  // A length the file cannot hold is refused before it is allocated.
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0)
    return std::unexpected(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (offset > size || length > size - offset) {
    return std::unexpected(common::IoError{{}, unexpected_eof_error()});
  }
  std::vector<std::uint8_t> bytes(length);
  auto got = pread_full(file.fd(), bytes.data(), bytes.size(), offset);
  if (!got)
    return std::unexpected(got.error());
  if (*got < length)
    return std::unexpected(common::IoError{{}, unexpected_eof_error()});
  return bytes;
}

}  // namespace quarvane::storage
