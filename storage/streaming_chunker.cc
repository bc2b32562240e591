#include "storage/streaming_chunker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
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
      : fd_(fd), read_size_(read_size), buffer_(kHistory + read_size) {}

  common::IoResult<std::vector<ChunkInfo>> run() {
    for (;;) {
      std::size_t got;
      for (;;) {
        const ssize_t n =
            ::pread(fd_, buffer_.data() + kHistory, read_size_, static_cast<off_t>(consumed_));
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
    const std::uint8_t* piece = buffer_.data() + kHistory;
    ends_.clear();
    search_.feed(
        len,
        [&](std::size_t a, std::size_t b) {
          return find_first_boundary(buffer_.data(), a + kHistory, b + kHistory) - kHistory;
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
    std::memmove(buffer_.data(), buffer_.data() + len, kHistory);
    consumed_ += len;
  }

  int fd_;
  std::size_t read_size_;
  std::vector<std::uint8_t> buffer_;
  BoundarySearch search_;
  common::Sha256 sha_;
  std::vector<std::size_t> ends_;
  std::uint64_t consumed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
};

// Several threads over one buffer. The buffer is used as two halves: while
// one half is read and searched, the chunks cut in the other are hashed, so
// the long hash of one big chunk never leaves the other threads idle. Memory
// is still the one buffer plus the window history.
class PipelinedStreamer {
 public:
  PipelinedStreamer(int fd, std::size_t buffer_size, internal::WorkerGroup& workers)
      : fd_(fd),
        half_(buffer_size / 2),
        workers_(workers),
        buffer_(kHistory + 2 * half_),
        open_(std::make_unique<common::Sha256>()) {}

  common::IoResult<std::vector<ChunkInfo>> run() {
    int side = 0;
    for (;;) {
      std::uint8_t* half = half_at(side);
      auto got = read_and_scan(half);
      if (!got)
        return std::unexpected(got.error());
      if (*got == 0)
        break;
      cut_and_queue(half, *got);
      consumed_ += *got;
      if (*got < half_) {
        // A short read (end of file, or a file that changes under us): settle
        // everything so the next read may start again at the first half.
        run_phase({});
        std::memmove(buffer_.data(), half + *got - kHistory, kHistory);
        side = 0;
      } else {
        side ^= 1;
        if (side == 0)
          std::memcpy(buffer_.data(), half + half_ - kHistory, kHistory);
      }
    }
    run_phase({});
    if (search_.open_length() > 0) {
      chunks_.push_back({hex_digest(*open_), {}, chunk_start_, search_.open_length()});
    }
    return std::move(chunks_);
  }

 private:
  static constexpr std::size_t kHistory = kWindowSize - 1;

  // One contiguous piece of a chunk to feed its SHA-256; `chunk` names the
  // finished chunk whose id it completes, if any.
  struct HashTask {
    common::Sha256* sha;
    const std::uint8_t* bytes;
    std::size_t len;
    std::optional<std::size_t> chunk;
  };
  struct ReadSlice {
    std::size_t begin, end;  // within the half
    std::optional<common::IoResult<std::size_t>> got;
    std::vector<std::size_t> candidates;  // buffer indices
  };

  std::uint8_t* half_at(int side) { return buffer_.data() + kHistory + side * half_; }

  // Runs the queued hash tasks together with `extra` (index i after them).
  void run_phase(const std::function<void(std::size_t)>& extra, std::size_t extra_count = 0) {
    std::vector<HashTask> tasks = std::move(queued_);
    queued_.clear();
    // Longest first: a long hash started last would hold the phase up.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const HashTask& a, const HashTask& b) { return a.len > b.len; });
    workers_.for_each_index(tasks.size() + extra_count, [&](std::size_t i) {
      if (i < tasks.size()) {
        HashTask& t = tasks[i];
        t.sha->update({t.bytes, t.len});
        if (t.chunk)
          pending_[*t.chunk - pending_base_].hash = hex_digest(*t.sha);
      } else {
        extra(i - tasks.size());
      }
    });
    for (auto& c : pending_)
      chunks_.push_back(std::move(c));
    pending_.clear();
    pending_base_ = chunks_.size();
    retired_.clear();
  }

  // Fills `half` from the stream position and finds its candidates, while the
  // previous half's chunks are hashed. Bytes count up to the first short slice.
  common::IoResult<std::size_t> read_and_scan(std::uint8_t* half) {
    const std::size_t count = std::max<std::size_t>(1, 2 * workers_.size());
    const std::size_t size = (half_ + count - 1) / count;
    std::vector<ReadSlice> slices;
    for (std::size_t a = 0; a < half_; a += size)
      slices.push_back({a, std::min(half_, a + size), {}, {}});
    const std::size_t base = static_cast<std::size_t>(half - buffer_.data());
    run_phase(
        [&](std::size_t i) {
          ReadSlice& s = slices[i];
          s.got = pread_full(fd_, half + s.begin, s.end - s.begin, consumed_ + s.begin);
          // The first 47 positions need the slice before; they wait for it.
          if (*s.got && **s.got > kHistory) {
            find_boundary_candidates(buffer_.data(), base + s.begin + kHistory,
                                     base + s.begin + **s.got, s.candidates);
          }
        },
        slices.size());
    std::size_t total = 0;
    candidates_.clear();
    for (auto& s : slices) {
      if (!*s.got)
        return std::unexpected(s.got->error());
      const std::size_t n = **s.got;
      // Positions whose window starts in the slice before (or in the history).
      const std::size_t seam_from =
          consumed_ + s.begin >= kHistory ? 0 : kHistory - (consumed_ + s.begin);
      if (seam_from < std::min(n, kHistory)) {
        find_boundary_candidates(buffer_.data(), base + s.begin + seam_from,
                                 base + s.begin + std::min(n, kHistory), candidates_);
      }
      candidates_.insert(candidates_.end(), s.candidates.begin(), s.candidates.end());
      total += n;
      if (n < s.end - s.begin)
        break;
    }
    return total;
  }

  // Applies the length rules to this half and queues the hashing of its pieces.
  void cut_and_queue(std::uint8_t* half, std::size_t len) {
    const std::size_t base = static_cast<std::size_t>(half - buffer_.data());
    ends_.clear();
    search_.feed(len, internal::FirstInList{candidates_, base}, ends_);
    std::size_t at = 0;
    for (std::size_t end : ends_) {
      const std::uint64_t stop = consumed_ + end;
      pending_.push_back({{}, {}, chunk_start_, stop - chunk_start_});
      queued_.push_back({open_.get(), half + at, end - at, pending_base_ + pending_.size() - 1});
      retired_.push_back(std::move(open_));
      open_ = std::make_unique<common::Sha256>();
      chunk_start_ = stop;
      at = end;
    }
    if (at < len)
      queued_.push_back({open_.get(), half + at, len - at, std::nullopt});
  }

  int fd_;
  std::size_t half_;
  internal::WorkerGroup& workers_;
  std::vector<std::uint8_t> buffer_;  // 47 bytes of history, then two halves
  BoundarySearch search_;
  std::unique_ptr<common::Sha256> open_;                  // the chunk still open
  std::vector<std::unique_ptr<common::Sha256>> retired_;  // finished, tasks queued
  std::vector<HashTask> queued_;
  std::vector<ChunkInfo> pending_;  // cut, id computed by the queued tasks
  std::size_t pending_base_ = 0;    // chunks_ index of pending_[0]
  std::vector<std::size_t> candidates_;
  std::vector<std::size_t> ends_;
  std::uint64_t consumed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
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

  const std::size_t read_size = std::max<std::size_t>(1, options.read_size);
  const unsigned threads =
      internal::threads_for(std::min<std::uint64_t>(size, read_size), options.threads);
  // Halves shorter than the window would leave no history to carry.
  if (threads == 1 || read_size / 2 < kWindowSize)
    return SerialStreamer(file.fd(), read_size).run();
  internal::WorkerGroup workers(threads);
  return PipelinedStreamer(file.fd(), read_size, workers).run();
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
