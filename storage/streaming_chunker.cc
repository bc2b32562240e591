#include "storage/streaming_chunker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/hex.h"
#include "common/sha256.h"
#include "parallel_scan.h"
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
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

common::IoError os_error(int err) { return common::IoError::from_errno({}, err); }

common::IoResult<int> open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error(errno));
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
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string hex_digest(common::Sha256& sha) {
  const common::Sha256Digest d = sha.finish();
  return common::to_hex(d);
}

// The chunking state of one file between reads.
class Streamer {
 public:
  Streamer(int fd, std::size_t read_size, internal::WorkerGroup& workers)
      : fd_(fd),
        read_size_(read_size),
        workers_(workers),
        // The window's 47 bytes of history sit right before each new read.
        buffer_(kWindowSize - 1 + read_size) {}

  common::IoResult<std::vector<ChunkInfo>> run() {
    for (;;) {
      auto got = fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      consume(*got);
    }
    if (search_.open_length() > 0) {
      chunks_.push_back({hex_digest(open_sha_), {}, chunk_start_, search_.open_length()});
    }
    return std::move(chunks_);
  }

 private:
  std::uint8_t* piece() { return buffer_.data() + (kWindowSize - 1); }

  // One read of up to read_size_ bytes at the stream position. With several
  // workers the buffer is filled in slices at once; the bytes count up to the
  // first slice that came back short.
  common::IoResult<std::size_t> fill() {
    const unsigned parts = workers_.size();
    if (parts == 1) {
      for (;;) {
        const ssize_t n = ::pread(fd_, piece(), read_size_, static_cast<off_t>(consumed_));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error(errno));
      }
    }
    const std::size_t slice = (read_size_ + parts - 1) / parts;
    std::vector<std::optional<common::IoResult<std::size_t>>> got(parts);
    workers_.for_each_index(parts, [&](std::size_t i) {
      const std::size_t a = std::min(read_size_, i * slice);
      const std::size_t len = std::min(read_size_, a + slice) - a;
      got[i] = pread_full(fd_, piece() + a, len, consumed_ + a);
    });
    std::size_t total = 0;
    for (std::size_t i = 0; i < parts; ++i) {
      if (!*got[i]) return std::unexpected(got[i]->error());
      const std::size_t want = std::min(read_size_, (i + 1) * slice) - std::min(read_size_, i * slice);
      total += **got[i];
      if (**got[i] < want) break;
    }
    return total;
  }

  void consume(std::size_t len) {
    std::vector<std::size_t> ends;
    const std::size_t history = kWindowSize - 1;
    if (workers_.size() == 1) {
      search_.feed(
          len,
          [&](std::size_t a, std::size_t b) {
            return find_first_boundary(buffer_.data(), a + history, b + history) - history;
          },
          ends);
    } else {
      // Positions before the stream's 47th byte have no full window; they are
      // never tested, so they need not be scanned.
      const std::size_t from = consumed_ >= history ? 0 : history - consumed_;
      const auto candidates = internal::parallel_candidates(buffer_.data(), from + history,
                                                            len + history, workers_);
      search_.feed(len, internal::FirstInList{candidates, history}, ends);
    }
    hash_segments(len, ends);
    // Keep the stream's last 47 bytes as the next read's history.
    std::memmove(buffer_.data(), buffer_.data() + len, history);
    consumed_ += len;
  }

  // SHA-256 of the pieces of this read, chunk by chunk: the first continues
  // the chunk left open by the previous read, the last stays open.
  void hash_segments(std::size_t len, const std::vector<std::size_t>& ends) {
    const std::size_t segments = ends.size() + (ends.empty() || ends.back() != len ? 1 : 0);
    std::vector<common::Sha256> fresh(segments > 0 ? segments - 1 : 0);
    auto sha_of = [&](std::size_t i) -> common::Sha256& { return i == 0 ? open_sha_ : fresh[i - 1]; };
    auto seg_begin = [&](std::size_t i) { return i == 0 ? 0 : ends[i - 1]; };
    auto seg_end = [&](std::size_t i) { return i < ends.size() ? ends[i] : len; };
    std::vector<std::string> digests(ends.size());
    workers_.for_each_index(segments, [&](std::size_t i) {
      sha_of(i).update({piece() + seg_begin(i), seg_end(i) - seg_begin(i)});
      if (i < ends.size()) digests[i] = hex_digest(sha_of(i));
    });
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const std::uint64_t end = consumed_ + ends[i];
      chunks_.push_back({std::move(digests[i]), {}, chunk_start_, end - chunk_start_});
      chunk_start_ = end;
    }
    if (segments > ends.size() && !ends.empty()) open_sha_ = std::move(fresh.back());
  }

  int fd_;
  std::size_t read_size_;
  internal::WorkerGroup& workers_;
  std::vector<std::uint8_t> buffer_;
  BoundarySearch search_;
  common::Sha256 open_sha_;
  std::uint64_t consumed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
};

common::IoResult<std::vector<ChunkInfo>> chunk_small_file(int fd) {
  std::vector<std::uint8_t> bytes(kMinChunkSize);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::vector<ChunkInfo> chunks;
  if (got > 0) chunks.push_back({common::sha256_hex(std::span(bytes.data(), got)), {}, 0, got});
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
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return std::vector<ChunkInfo>{};
  if (size <= kMinChunkSize) return chunk_small_file(file.fd());

  const std::size_t read_size = std::max<std::size_t>(1, options.read_size);
  internal::WorkerGroup workers(
      internal::threads_for(std::min<std::uint64_t>(size, read_size), options.threads));
  return Streamer(file.fd(), read_size, workers).run();
}

common::IoResult<std::vector<std::uint8_t>> read_chunk(const std::filesystem::path& path,
                                                       std::uint64_t offset,
                                                       std::uint64_t length) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  std::vector<std::uint8_t> bytes(length);
  auto got = pread_full(file.fd(), bytes.data(), bytes.size(), offset);
  if (!got) return std::unexpected(got.error());
  if (*got < length) return std::unexpected(common::IoError{{}, unexpected_eof_error()});
  return bytes;
}

}  // namespace quarvane::storage
