// ChunkPipeline: one chunking call on all the threads of a WorkerGroup, for
// both chunkers. Private to the library.
//
// The stream is cut into blocks. Any thread takes the next block, reads it
// (or views it, in memory) and searches it for candidates; blocks are cut in
// stream order as soon as the ones before them are searched, since the length
// rules need the cut before; and each chunk's bytes are hashed in order, by
// one thread at a time, as soon as they are cut. There is no step at which
// all threads wait for the slowest: a thread only waits when no block is left
// to search and no cut bytes are left to hash, so a thread the system has
// paused holds up one block or one chunk, never the others. Hashing comes
// first, so a block is hashed while its bytes are still in the cache and its
// slot is soon free again.
#ifndef QUARVANE_STORAGE_CHUNK_PIPELINE_H_
#define QUARVANE_STORAGE_CHUNK_PIPELINE_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/io_error.h"
#include "common/sha256.h"
#include "storage/boundary_search.h"
#include "storage/chunker.h"
#include "worker_group.h"

namespace quarvane::storage::internal {

// Threads worth starting for `bytes` of input: below a few MiB per thread the
// start-up costs more than it saves.
unsigned threads_for(std::uint64_t bytes, unsigned wanted);

// BoundarySearch's first_candidate over a sorted list of candidates, with
// indices shifted by `bias` (list index = piece index + bias).
struct FirstInList {
  std::span<const std::size_t> candidates;
  std::size_t bias = 0;
  std::size_t operator()(std::size_t a, std::size_t b) const {
    auto it = std::lower_bound(candidates.begin(), candidates.end(), a + bias);
    return it != candidates.end() && *it < b + bias ? *it - bias : b;
  }
};

// Where a pipeline's blocks come from.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // The bytes of the stream from `offset`, at most `len` of them: a view of
  // memory the source holds, or `room` (of `len` bytes) read into. Fewer at
  // the end of the stream, none past it.
  virtual common::IoResult<std::span<const std::uint8_t>> read(std::uint64_t offset,
                                                               std::size_t len,
                                                               std::uint8_t* room) = 0;
  // The stream's exact length when it cannot change, so that nothing is asked
  // past it; a file may grow while it is read and is read until nothing comes.
  virtual std::optional<std::uint64_t> length() const = 0;
  // Whether read() copies into `room` (the pipeline then owns the memory).
  virtual bool copies() const = 0;
};

struct PipelineShape {
  std::size_t block_size = 0;
  // Blocks in flight at once, read or searched but not yet hashed: with a
  // copying source, the memory held is block_size * slot_count.
  std::size_t slot_count = 0;
  // False: the cut points alone, no chunk is hashed.
  bool hash = true;
};

class ChunkPipeline {
 public:
  ChunkPipeline(BlockSource& source, PipelineShape shape, WorkerGroup& workers);

  // The chunks (hash, offset, length; data left empty), or the error of the
  // first read that failed, in stream order.
  common::IoResult<std::vector<ChunkInfo>> run();

 private:
  static constexpr std::size_t kHistory = kWindowSize - 1;

  enum class SlotState { kFree, kSearching, kSearched, kCut };
  struct Slot {
    std::uint8_t* room = nullptr;  // its own memory when the source copies
    std::span<const std::uint8_t> bytes;
    SlotState state = SlotState::kFree;
    bool read = false;      // kSearching: `bytes` are there to search
    bool twinned = false;   // kSearching: another slot is reading the same block
    int searchers = 0;      // threads reading or searching its bytes
    std::uint64_t seq = 0;  // the block's place in the stream
    std::uint64_t offset = 0;
    std::optional<common::IoError> error;
    std::vector<std::size_t> candidates;  // block positions from kHistory on, ascending
    std::size_t unhashed = 0;             // pieces cut from it, not hashed yet
  };
  struct Piece {
    std::span<const std::uint8_t> bytes;
    Slot* slot;
  };
  // A chunk whose id is not known yet, the one still open included.
  struct OpenChunk {
    common::Sha256 sha;
    std::vector<Piece> pieces;  // cut and waiting, in order
    bool hashing = false;       // a thread is feeding `sha`
    bool queued = false;        // in ready_
    bool cut = false;           // its end is known: chunks_[index]
    bool named = false;         // chunks_[index].hash is set
    std::size_t index = 0;
  };

  void work();
  bool finished() const;
  // Wakes sleeping threads for the work this one leaves.
  void pass_on();
  bool can_claim() const;
  // Reads the next block of the stream into a free slot, or the block the cut
  // waits for into the spare one, then searches it.
  void read_and_search(Slot* twin_of, std::unique_lock<std::mutex>& lock,
                       std::vector<std::size_t>& found);
  // The block the cut waits for, when only the thread that took it is on it:
  // still reading it (and a slot is spare to read it again), or searching it.
  Slot* held_up_block(bool read);
  void search(Slot& slot, std::unique_lock<std::mutex>& lock, std::vector<std::size_t>& found);
  bool cut_ready_blocks();
  void cut_block(Slot& slot);
  void add_piece(Slot& slot, std::size_t from, std::size_t to);
  void close_chunk(std::uint64_t end);
  void end_stream();
  void hash_chunk(OpenChunk& chunk, std::unique_lock<std::mutex>& lock);
  void free_if_done(Slot& slot);
  void name_if_done(OpenChunk& chunk);

  BlockSource& source_;
  const PipelineShape shape_;
  WorkerGroup& workers_;
  std::unique_ptr<std::uint8_t[]> memory_;  // the slots' rooms, when the source copies

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_, like everything below.
  std::vector<Slot> slots_;
  std::vector<Slot*> free_;
  std::size_t spare_ = 0;         // free slots kept for reading a held-up block again
  std::vector<Slot*> by_seq_;     // the blocks not cut yet, at seq % slot count
  std::deque<OpenChunk> open_;    // in stream order; back() is the chunk still open
  std::deque<OpenChunk*> ready_;  // chunks with pieces waiting and no thread on them
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_offset_ = 0;
  std::uint64_t next_cut_ = 0;
  std::size_t searching_ = 0;
  std::size_t hashing_ = 0;
  std::size_t sleeping_ = 0;
  bool eof_ = false;
  std::optional<common::IoError> error_;
  std::uint8_t history_[kHistory] = {};
  BoundarySearch search_;
  std::vector<std::size_t> candidates_;
  std::vector<std::size_t> ends_;
  std::uint64_t chunk_start_ = 0;
  std::vector<ChunkInfo> chunks_;
};

}  // namespace quarvane::storage::internal

#endif  // QUARVANE_STORAGE_CHUNK_PIPELINE_H_
