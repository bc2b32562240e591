#include "chunk_pipeline.h"

#include <cstring>
#include <string>

#include "common/hex.h"

namespace quarvane::storage::internal {

namespace {
constexpr std::uint64_t kBytesPerThread = std::uint64_t{64} << 10;
}  // namespace

unsigned threads_for(std::uint64_t bytes, unsigned wanted) {
  const std::uint64_t useful = std::max<std::uint64_t>(1, bytes / kBytesPerThread);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(useful, 1, std::max(1u, wanted)));
}

ChunkPipeline::ChunkPipeline(BlockSource& source, PipelineShape shape, WorkerGroup& workers)
    : source_(source), shape_(shape), workers_(workers), slots_(shape.slot_count) {
  if (source_.copies()) {
    memory_ = std::make_unique_for_overwrite<std::uint8_t[]>(shape_.block_size * shape_.slot_count);
  }
  free_.reserve(slots_.size());
  for (std::size_t i = slots_.size(); i-- > 0;) {
    if (memory_)
      slots_[i].room = memory_.get() + i * shape_.block_size;
    free_.push_back(&slots_[i]);
  }
  by_seq_.assign(slots_.size(), nullptr);
  // A copy costs a slot's memory; a view costs nothing and is never held up.
  if (source_.copies() && slots_.size() >= 8)
    spare_ = 1;
  if (shape_.hash)
    open_.emplace_back();
}

common::IoResult<std::vector<ChunkInfo>> ChunkPipeline::run() {
  workers_.for_each_index(workers_.size(), [this](std::size_t) { work(); });
  if (error_)
    return std::unexpected(*error_);
  return std::move(chunks_);
}

// Each thread loops here until the stream is read, cut and hashed, or a read
// failed and nothing is in flight any more.
void ChunkPipeline::work() {
  std::vector<std::size_t> found;  // this thread's candidates, swapped into slots
  std::unique_lock lock(mu_);
  for (;;) {
    if (cut_ready_blocks())
      continue;
    if (finished()) {
      changed_.notify_all();
      return;
    }
    if (!error_ && !ready_.empty()) {
      OpenChunk* chunk = ready_.front();
      ready_.pop_front();
      chunk->queued = false;
      pass_on();
      hash_chunk(*chunk, lock);
    } else if (can_claim()) {
      read_and_search(nullptr, lock, found);
    } else if (Slot* slot = held_up_block(false)) {
      // Nothing else to do while the thread on the block the cut waits for
      // is held up (the system runs another program on its processor, say):
      // do its work too, and whichever finishes first is taken.
      read_and_search(slot, lock, found);
    } else if (Slot* slot = held_up_block(true)) {
      search(*slot, lock, found);
    } else {
      ++sleeping_;
      changed_.wait(lock);
      --sleeping_;
    }
  }
}

bool ChunkPipeline::finished() const {
  return (error_ || eof_) && searching_ == 0 && hashing_ == 0 && (error_ || open_.empty());
}

// Wakes a sleeping thread for every piece of work left: all at once, since a
// thread woken on a busy machine may wait a while for a processor, and one
// waking the next would add up those waits.
void ChunkPipeline::pass_on() {
  if (sleeping_ == 0)
    return;
  std::size_t work = error_ ? 0 : ready_.size();
  if (can_claim()) {
    std::uint64_t blocks = free_.size() - spare_;
    if (const std::optional<std::uint64_t> length = source_.length())
      blocks =
          std::min(blocks, (*length - next_offset_ + shape_.block_size - 1) / shape_.block_size);
    work += static_cast<std::size_t>(blocks);
  }
  for (std::size_t i = std::min(work, sleeping_); i > 0; --i)
    changed_.notify_one();
}

bool ChunkPipeline::can_claim() const {
  if (eof_ || error_ || free_.size() <= spare_)
    return false;
  const std::optional<std::uint64_t> length = source_.length();
  return !length || next_offset_ < *length;
}

void ChunkPipeline::read_and_search(Slot* twin_of, std::unique_lock<std::mutex>& lock,
                                    std::vector<std::size_t>& found) {
  Slot& slot = *free_.back();
  free_.pop_back();
  slot.state = SlotState::kSearching;
  slot.read = false;
  slot.twinned = false;
  std::size_t len = shape_.block_size;
  if (twin_of != nullptr) {
    twin_of->twinned = true;
    slot.seq = twin_of->seq;
    slot.offset = twin_of->offset;
  } else {
    slot.seq = next_seq_++;
    slot.offset = next_offset_;
    by_seq_[slot.seq % by_seq_.size()] = &slot;
    if (const std::optional<std::uint64_t> length = source_.length())
      len = static_cast<std::size_t>(std::min<std::uint64_t>(len, *length - slot.offset));
    next_offset_ += len;
    pass_on();
  }
  ++searching_;
  ++slot.searchers;
  lock.unlock();
  auto bytes = source_.read(slot.offset, len, slot.room);
  lock.lock();
  --searching_;
  --slot.searchers;
  if (twin_of != nullptr) {
    // The first read of the block to finish is the block's; the other slot
    // is let go of once its reader is done with it. The slot read first may
    // meanwhile have been cut, freed and taken for a later block: that one is
    // not ours to drop.
    Slot*& entry = by_seq_[slot.seq % by_seq_.size()];
    if (entry == twin_of && twin_of->seq == slot.seq && twin_of->state == SlotState::kSearching &&
        !twin_of->read) {
      twin_of->state = SlotState::kCut;
      entry = &slot;
    } else {
      slot.state = SlotState::kCut;
    }
  }
  if (slot.state != SlotState::kSearching) {
    // Dropped meanwhile: read again by a twin, or after a short block.
    free_if_done(slot);
    return;
  }
  if (!bytes) {
    slot.bytes = {};
    slot.error = bytes.error();
    slot.state = SlotState::kSearched;
    return;
  }
  slot.bytes = *bytes;
  slot.read = true;
  slot.error.reset();
  search(slot, lock, found);
}

ChunkPipeline::Slot* ChunkPipeline::held_up_block(bool read) {
  if (error_ || eof_)
    return nullptr;
  Slot* next = by_seq_[next_cut_ % by_seq_.size()];
  if (next == nullptr || next->seq != next_cut_ || next->state != SlotState::kSearching ||
      next->read != read || next->searchers != 1)
    return nullptr;
  if (!read && (!source_.copies() || next->twinned || free_.empty()))
    return nullptr;
  return next;
}

// Searches the block's bytes; the first search of a block to finish is its
// candidates.
void ChunkPipeline::search(Slot& slot, std::unique_lock<std::mutex>& lock,
                           std::vector<std::size_t>& found) {
  ++searching_;
  ++slot.searchers;
  const std::span<const std::uint8_t> bytes = slot.bytes;
  lock.unlock();
  found.clear();
  // The first kHistory positions need the block before; the cut does them.
  if (bytes.size() > kHistory)
    find_boundary_candidates(bytes.data(), kHistory, bytes.size(), found);
  lock.lock();
  --searching_;
  --slot.searchers;
  if (slot.state == SlotState::kSearching && slot.seq >= next_cut_) {
    slot.candidates.swap(found);
    slot.state = SlotState::kSearched;
  } else {
    free_if_done(slot);
  }
}

// Cuts the blocks whose turn has come; whether there was one.
bool ChunkPipeline::cut_ready_blocks() {
  bool any = false;
  while (!error_ && !eof_) {
    Slot*& next = by_seq_[next_cut_ % by_seq_.size()];
    if (next == nullptr || next->seq != next_cut_ || next->state != SlotState::kSearched)
      break;
    Slot& slot = *next;
    next = nullptr;
    any = true;
    ++next_cut_;
    if (slot.error) {
      error_ = std::move(slot.error);
      slot.error.reset();
      slot.state = SlotState::kCut;
      free_if_done(slot);
      break;
    }
    const std::size_t got = slot.bytes.size();
    cut_block(slot);
    slot.state = SlotState::kCut;
    free_if_done(slot);
    if (const std::optional<std::uint64_t> length = source_.length()) {
      if (slot.offset + got >= *length)
        end_stream();
    } else if (got < shape_.block_size) {
      // A short read (end of file, or a file that changes under us): the
      // blocks read after it assumed a full one. Drop them and go on from
      // where the stream really is; a read of nothing ends it. One still
      // being read is let go of once its reader is done with it.
      for (Slot*& waiting : by_seq_) {
        if (waiting != nullptr && waiting->seq > slot.seq) {
          waiting->state = SlotState::kCut;
          free_if_done(*waiting);
          waiting = nullptr;
        }
      }
      next_cut_ = next_seq_;
      next_offset_ = slot.offset + got;
      if (got == 0)
        end_stream();
    }
  }
  if (any)
    pass_on();
  return any;
}

// Applies the length rules to one block and queues the hashing of its pieces.
void ChunkPipeline::cut_block(Slot& slot) {
  const std::uint64_t start = slot.offset;
  const std::size_t got = slot.bytes.size();
  const std::uint8_t* bytes = slot.bytes.data();
  // Positions whose window starts in the blocks before: the saved history
  // followed by the block's first bytes.
  const std::size_t seam = std::min(got, kHistory);
  std::uint8_t window[2 * kHistory];
  std::memcpy(window, history_, kHistory);
  if (seam > 0)
    std::memcpy(window + kHistory, bytes, seam);
  const std::size_t seam_from = start >= kHistory ? 0 : kHistory - start;
  candidates_.clear();
  if (seam_from < seam)
    find_boundary_candidates(window, kHistory + seam_from, kHistory + seam, candidates_);
  for (std::size_t& c : candidates_)
    c -= kHistory;
  candidates_.insert(candidates_.end(), slot.candidates.begin(), slot.candidates.end());
  ends_.clear();
  search_.feed(got, FirstInList{candidates_}, ends_);
  std::size_t at = 0;
  for (std::size_t end : ends_) {
    add_piece(slot, at, end);
    close_chunk(start + end);
    at = end;
  }
  if (at < got)
    add_piece(slot, at, got);
  // The stream's last kHistory bytes for the next block's seam.
  if (got >= kHistory) {
    std::memcpy(history_, bytes + got - kHistory, kHistory);
  } else if (got > 0) {
    std::memmove(history_, history_ + got, kHistory - got);
    std::memcpy(history_ + kHistory - got, bytes, got);
  }
}

void ChunkPipeline::add_piece(Slot& slot, std::size_t from, std::size_t to) {
  if (!shape_.hash || from == to)
    return;
  OpenChunk& chunk = open_.back();
  chunk.pieces.push_back({slot.bytes.subspan(from, to - from), &slot});
  ++slot.unhashed;
  if (!chunk.hashing && !chunk.queued) {
    chunk.queued = true;
    ready_.push_back(&chunk);
  }
}

// Records the chunk still open as ending at stream offset `end`.
void ChunkPipeline::close_chunk(std::uint64_t end) {
  chunks_.push_back({{}, {}, chunk_start_, end - chunk_start_});
  chunk_start_ = end;
  if (!shape_.hash)
    return;
  OpenChunk& chunk = open_.back();
  chunk.cut = true;
  chunk.index = chunks_.size() - 1;
  open_.emplace_back();
  name_if_done(chunk);
}

void ChunkPipeline::end_stream() {
  eof_ = true;
  if (search_.open_length() > 0) {
    chunks_.push_back({{}, {}, chunk_start_, search_.open_length()});
    if (shape_.hash) {
      OpenChunk& last = open_.back();
      last.cut = true;
      last.index = chunks_.size() - 1;
      name_if_done(last);
    }
  } else if (shape_.hash) {
    open_.pop_back();
  }
}

// Feeds the chunk's waiting pieces to its hash, and the ones cut meanwhile,
// until none is left; names it once its last piece is in.
void ChunkPipeline::hash_chunk(OpenChunk& chunk, std::unique_lock<std::mutex>& lock) {
  chunk.hashing = true;
  ++hashing_;
  std::vector<Piece> pieces;
  while (!chunk.pieces.empty() && !error_) {
    pieces.clear();
    pieces.swap(chunk.pieces);
    lock.unlock();
    for (const Piece& piece : pieces)
      chunk.sha.update(piece.bytes);
    lock.lock();
    for (const Piece& piece : pieces) {
      --piece.slot->unhashed;
      free_if_done(*piece.slot);
    }
  }
  chunk.hashing = false;
  --hashing_;
  name_if_done(chunk);
  pass_on();
}

// A slot is free again once it is cut (or dropped), its pieces are hashed and
// no thread is searching its bytes any more.
void ChunkPipeline::free_if_done(Slot& slot) {
  if (slot.state == SlotState::kCut && slot.unhashed == 0 && slot.searchers == 0) {
    slot.state = SlotState::kFree;
    free_.push_back(&slot);
  }
}

// Names the chunk once it is cut and all its bytes are hashed, and lets go
// of the named chunks at the front.
void ChunkPipeline::name_if_done(OpenChunk& chunk) {
  if (chunk.cut && !chunk.hashing && chunk.pieces.empty()) {
    const common::Sha256Digest digest = chunk.sha.finish();
    chunks_[chunk.index].hash = common::to_hex(digest);
    chunk.named = true;
  }
  while (!open_.empty() && open_.front().named)
    open_.pop_front();
}

}  // namespace quarvane::storage::internal
