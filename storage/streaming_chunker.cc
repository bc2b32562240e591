#include "storage/streaming_chunker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "common/hex.h"
#include "common/regular_file.h"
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

// A pipe or device in a file's place is refused, never waited on.
common::IoResult<int> open_for_reading(const std::filesystem::path& path) {
  return common::open_regular_file(path);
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

bool stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

common::IoError stopped_error() {
  return common::IoError{{}, std::make_error_code(std::errc::operation_canceled)};
}

std::string hex_digest(common::Sha256& sha) {
  const common::Sha256Digest d = sha.finish();
  return common::to_hex(d);
}

// One read at a time into the whole buffer, boundaries searched lazily on the
// calling thread: the form for callers that chunk many files at once.
class SerialStreamer {
 public:
  SerialStreamer(int fd, std::size_t read_size, const std::atomic<bool>* stop)
      : fd_(fd),
        stop_(stop),
        read_size_(read_size),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kHistory + read_size)) {
    std::memset(buffer_.get(), 0, kHistory);
  }

  common::IoResult<std::vector<ChunkInfo>> run() {
    for (;;) {
      if (stopped(stop_))
        return std::unexpected(stopped_error());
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
  const std::atomic<bool>* stop_;
  std::size_t read_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // kHistory bytes of history, then one read
  BoundarySearch search_;
  common::Sha256 sha_;
  std::vector<std::size_t> ends_;
  std::uint64_t consumed_ = 0;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
};

// Several threads over one buffer cut into blocks. Any thread reads the next
// block of the file into a free slot and searches it; blocks are cut in file
// order, since the length rules need the cut before; and each chunk's bytes
// are hashed in order, by one thread at a time, as soon as they are cut. A
// long chunk therefore holds only the blocks it has not hashed yet, while the
// other threads read ahead and hash the chunks after it. Memory is still the
// one buffer plus the window history.
class PipelinedStreamer {
 public:
  PipelinedStreamer(int fd, std::size_t buffer_size, internal::WorkerGroup& workers,
                    const std::atomic<bool>* stop)
      : fd_(fd),
        stop_(stop),
        workers_(workers),
        slot_count_(std::clamp<std::size_t>(buffer_size / kBlockTarget, kMinSlots, kMaxSlots)),
        block_size_(buffer_size / slot_count_),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(block_size_ * slot_count_)),
        slots_(slot_count_) {
    for (std::size_t i = 0; i < slot_count_; ++i)
      slots_[i].bytes = buffer_.get() + i * block_size_;
    open_.emplace_back();
  }

  // Whether `buffer_size` leaves every block at least one window long.
  static bool fits(std::size_t buffer_size) { return buffer_size / kMinSlots >= kWindowSize; }

  common::IoResult<std::vector<ChunkInfo>> run() {
    workers_.for_each_index(workers_.size(), [this](std::size_t) { work(); });
    if (error_)
      return std::unexpected(*error_);
    return std::move(chunks_);
  }

 private:
  static constexpr std::size_t kHistory = kWindowSize - 1;
  static constexpr std::size_t kBlockTarget = std::size_t{512} << 10;
  static constexpr std::size_t kMinSlots = 4;
  static constexpr std::size_t kMaxSlots = 64;

  enum class SlotState { kFree, kReading, kRead, kCut };
  struct Slot {
    std::uint8_t* bytes = nullptr;
    SlotState state = SlotState::kFree;
    std::uint64_t seq = 0;  // the block's place in the stream
    std::uint64_t offset = 0;
    common::IoResult<std::size_t> got = 0;
    std::vector<std::size_t> candidates;  // block positions from kHistory on, ascending
    std::size_t unhashed = 0;             // pieces cut from it, not hashed yet
  };
  struct Piece {
    const std::uint8_t* bytes;
    std::size_t len;
    Slot* slot;
  };
  // A chunk whose id is not known yet, the one still open included.
  struct OpenChunk {
    common::Sha256 sha;
    std::vector<Piece> pieces;  // cut and waiting, in order
    bool hashing = false;       // a thread is feeding `sha`
    bool cut = false;           // its end is known: chunks_[index]
    std::size_t index = 0;
  };

  // Each thread loops here until the file is read, cut and hashed, or a read
  // failed and nothing is in flight any more.
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (cut_next_block())
        continue;
      if (finished()) {
        changed_.notify_all();
        return;
      }
      if (Slot* slot = slot_to_read()) {
        read_block(*slot, lock);
      } else if (OpenChunk* chunk = chunk_to_hash()) {
        hash_pieces(*chunk, lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

  bool finished() const {
    return (error_ || eof_) && reading_ == 0 && hashing_ == 0 && (error_ || open_.empty());
  }

  Slot* slot_to_read() {
    if (eof_ || error_)
      return nullptr;
    for (Slot& slot : slots_) {
      if (slot.state == SlotState::kFree) {
        slot.state = SlotState::kReading;
        slot.seq = next_seq_++;
        slot.offset = next_offset_;
        next_offset_ += block_size_;
        ++reading_;
        return &slot;
      }
    }
    return nullptr;
  }

  void read_block(Slot& slot, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    if (stopped(stop_))
      slot.got = std::unexpected(stopped_error());
    else
      slot.got = pread_full(fd_, slot.bytes, block_size_, slot.offset);
    slot.candidates.clear();
    // The first kHistory positions need the block before; the cut does them.
    if (slot.got && *slot.got > kHistory)
      find_boundary_candidates(slot.bytes, kHistory, *slot.got, slot.candidates);
    lock.lock();
    --reading_;
    // A short block before it moved the stream on while it was read.
    slot.state = slot.seq < next_cut_ ? SlotState::kFree : SlotState::kRead;
    changed_.notify_all();
  }

  // Cuts the next block in stream order if it has been read.
  bool cut_next_block() {
    if (error_ || eof_)
      return false;
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
      return s.state == SlotState::kRead && s.seq == next_cut_;
    });
    if (it == slots_.end())
      return false;
    Slot& slot = *it;
    ++next_cut_;
    if (!slot.got) {
      error_ = slot.got.error();
      slot.state = SlotState::kFree;
      changed_.notify_all();
      return true;
    }
    const std::size_t got = *slot.got;
    cut_block(slot, got);
    slot.state = slot.unhashed == 0 ? SlotState::kFree : SlotState::kCut;
    if (got < block_size_) {
      // A short read (end of file, or a file that changes under us): the
      // blocks read after it assumed a full one. Drop them and go on from
      // where the stream really is; a read of nothing ends it.
      for (Slot& other : slots_) {
        if (other.state == SlotState::kRead && other.seq > slot.seq)
          other.state = SlotState::kFree;
      }
      next_cut_ = next_seq_;
      next_offset_ = slot.offset + got;
      if (got == 0)
        end_stream();
    }
    changed_.notify_all();
    return true;
  }

  // Applies the length rules to one block and queues the hashing of its pieces.
  void cut_block(Slot& slot, std::size_t got) {
    const std::uint64_t start = slot.offset;
    // Positions whose window starts in the blocks before: the saved history
    // followed by the block's first bytes.
    const std::size_t seam = std::min(got, kHistory);
    std::uint8_t window[2 * kHistory];
    std::memcpy(window, history_, kHistory);
    std::memcpy(window + kHistory, slot.bytes, seam);
    const std::size_t seam_from = start >= kHistory ? 0 : kHistory - start;
    candidates_.clear();
    if (seam_from < seam)
      find_boundary_candidates(window, kHistory + seam_from, kHistory + seam, candidates_);
    for (std::size_t& c : candidates_)
      c -= kHistory;
    candidates_.insert(candidates_.end(), slot.candidates.begin(), slot.candidates.end());
    ends_.clear();
    search_.feed(got, internal::FirstInList{candidates_}, ends_);
    std::size_t at = 0;
    for (std::size_t end : ends_) {
      add_piece(slot, at, end);
      OpenChunk& chunk = open_.back();
      chunk.cut = true;
      chunk.index = chunks_.size();
      chunks_.push_back({{}, {}, chunk_start_, start + end - chunk_start_});
      chunk_start_ = start + end;
      open_.emplace_back();
      at = end;
    }
    if (at < got)
      add_piece(slot, at, got);
    // The stream's last kHistory bytes for the next block's seam.
    if (got >= kHistory) {
      std::memcpy(history_, slot.bytes + got - kHistory, kHistory);
    } else {
      std::memmove(history_, history_ + got, kHistory - got);
      std::memcpy(history_ + kHistory - got, slot.bytes, got);
    }
  }

  void add_piece(Slot& slot, std::size_t from, std::size_t to) {
    if (from == to)
      return;
    open_.back().pieces.push_back({slot.bytes + from, to - from, &slot});
    ++slot.unhashed;
  }

  void end_stream() {
    eof_ = true;
    OpenChunk& last = open_.back();
    if (search_.open_length() > 0) {
      last.cut = true;
      last.index = chunks_.size();
      chunks_.push_back({{}, {}, chunk_start_, search_.open_length()});
    } else {
      open_.pop_back();
    }
    retire_hashed();
  }

  // The oldest chunk with bytes waiting that no thread is hashing.
  OpenChunk* chunk_to_hash() {
    if (error_)
      return nullptr;
    for (OpenChunk& chunk : open_) {
      if (!chunk.hashing && !chunk.pieces.empty())
        return &chunk;
    }
    return nullptr;
  }

  void hash_pieces(OpenChunk& chunk, std::unique_lock<std::mutex>& lock) {
    std::vector<Piece> pieces;
    pieces.swap(chunk.pieces);
    chunk.hashing = true;
    ++hashing_;
    lock.unlock();
    for (const Piece& piece : pieces)
      chunk.sha.update({piece.bytes, piece.len});
    lock.lock();
    for (const Piece& piece : pieces) {
      if (--piece.slot->unhashed == 0 && piece.slot->state == SlotState::kCut)
        piece.slot->state = SlotState::kFree;
    }
    chunk.hashing = false;
    --hashing_;
    retire_hashed();
    changed_.notify_all();
  }

  // Names the chunks at the front whose bytes are all hashed.
  void retire_hashed() {
    while (!open_.empty() && open_.front().cut && !open_.front().hashing &&
           open_.front().pieces.empty()) {
      chunks_[open_.front().index].hash = hex_digest(open_.front().sha);
      open_.pop_front();
    }
  }

  const int fd_;
  const std::atomic<bool>* stop_;
  internal::WorkerGroup& workers_;
  const std::size_t slot_count_;
  const std::size_t block_size_;
  std::unique_ptr<std::uint8_t[]> buffer_;

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_, like everything below.
  std::vector<Slot> slots_;
  std::deque<OpenChunk> open_;  // in stream order; back() is the chunk still open
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_offset_ = 0;
  std::uint64_t next_cut_ = 0;
  std::size_t reading_ = 0;
  std::size_t hashing_ = 0;
  bool eof_ = false;
  std::optional<common::IoError> error_;
  std::uint8_t history_[kHistory] = {};
  BoundarySearch search_;
  std::vector<std::size_t> candidates_;
  std::vector<std::size_t> ends_;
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

  // No more buffer than the file needs: the desktop chunks many files, most
  // of them far smaller than one read. (One that grows meanwhile is simply
  // read in more pieces.) The buffer is never zero-filled: reads write it.
  const auto buffer_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, std::max<std::size_t>(1, options.read_size)));
  const unsigned threads = internal::threads_for(buffer_size, options.threads);
  if (threads == 1 || !PipelinedStreamer::fits(buffer_size))
    return SerialStreamer(file.fd(), buffer_size, options.stop).run();
  internal::WorkerGroup workers(threads);
  return PipelinedStreamer(file.fd(), buffer_size, workers, options.stop).run();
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
