#include "cli/commands/checkin_pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/frame_pipeline.h"
#include "cli/commands/frame_resources.h"
#include "cli/workspace/path_resolution.h"
#include "common/worker_pool.h"
#include "storage/chunker.h"
#include "storage/compression.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

// Which of `hashes` the server already holds; any failure gives none, so
// that every chunk is sent.
std::unordered_set<std::string> existing_chunks(ApiClient& api, const std::string& repo_id,
                                                const std::vector<std::string>& hashes) {
  auto existing = api.existing_chunks(repo_id, hashes);
  if (!existing)
    return {};
  return {std::make_move_iterator(existing->begin()), std::make_move_iterator(existing->end())};
}

// The memory one file's frames are made in and the pipeline making them.
// Held on the heap: the pipeline's work refers to it while the file moves
// from the preparer to the sender.
struct FileFrames {
  // The bytes the frames are made of, given back as soon as the last frame
  // is made: the frames may wait for their sends much longer.
  FrameResources::Lease plain;
  FrameResources::Lease frames;
  std::atomic<std::size_t> unmade = 0;
  std::unique_ptr<FramePipeline> pipeline;  // last: its work ends before the buffers go
};

// Bytes held in memory, chunked: every chunk's frame in its own part of one
// buffer, made as soon as they are chunked. The frames are made of the very
// bytes the ids were computed from, so what is sent under an id is what
// that id names.
std::unique_ptr<FileFrames> frames_in_memory(FrameResources& resources,
                                             FrameResources::Lease content,
                                             const std::vector<storage::ChunkInfo>& chunks) {
  auto frames = std::make_unique<FileFrames>();
  std::vector<std::size_t> starts(chunks.size() + 1, 0);
  for (std::size_t i = 0; i < chunks.size(); ++i)
    starts[i + 1] = starts[i] + storage::compress_bound(chunks[i].data.size());
  frames->plain = std::move(content);
  frames->frames = resources.take_buffer(starts.back());
  frames->unmade = chunks.size();
  const std::span<std::uint8_t> room = (*frames->frames).reserve(starts.back());
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(chunks.size());
  for (const storage::ChunkInfo& chunk : chunks)
    pieces.push_back(chunk.data);
  FileFrames& shared = *frames;
  frames->pipeline = std::make_unique<FramePipeline>(
      resources.pool(), chunks.size(), chunks.size(), resources.background_threads(),
      [&resources, &shared, room, starts = std::move(starts),
       pieces = std::move(pieces)](std::size_t i) {
        MadeFrame made(
            resources.compress(pieces[i], room.subspan(starts[i], starts[i + 1] - starts[i])));
        if (shared.unmade.fetch_sub(1) == 1)
          shared.plain = FrameResources::Lease();
        return made;
      });
  return frames;
}

// Of a file too large to hold whole: the chunks of one stretch of it and
// their frames.
struct Stretch {
  std::vector<storage::ChunkInfo> chunks;
  std::unique_ptr<FileFrames> frames;
};

// The memory one stretch of a large file is read into, and its frames are
// made in: every such buffer the same size (a whole number of huge pages),
// so that each fits wherever another was, and none grows once made. With
// the chunk the stretch before left open, a stretch is at most
// kStretchBytes, whose frames take no more than the buffer either (a
// frame's bound is its chunk's length and a 256th of it, and a few bytes
// for a chunk under 128 KiB, which only a file's last chunk may be).
constexpr std::size_t kStretchBuffer = std::size_t{20} << 20;
constexpr std::size_t kStretchBytes = kStretchBuffer - kStretchBuffer / 128;
static_assert(kStretchBytes + kStretchBytes / 256 + 4096 <= kStretchBuffer);
// Even after the longest carried chunk, a stretch reads enough for a chunk
// to end in it, so every stretch moves the file on.
static_assert(kStretchBytes - storage::kMaxChunkSize > 2 * storage::kMaxChunkSize);

// Stretches read and compressed ahead of the one being sent: a busy machine
// may leave the reader without a processor for a while, and the sends go on
// meanwhile. Memory alive for a large file stays near six buffers.
constexpr std::size_t kStretchesAhead = 2;

// The stretches of one large file, passed in file order from the thread
// reading them to the sender, at most kStretchesAhead waiting: reading, chunking and
// compressing the next stretch overlaps the sending of this one, and the
// first chunks go out before the file's end is read.
class StretchQueue {
 public:
  // Waits for room; false once the sender has gone, when nothing more is
  // wanted.
  bool push(CliResult<Stretch> stretch) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || waiting_.size() < kStretchesAhead; });
    if (closed_)
      return false;
    waiting_.push_back(std::move(stretch));
    cv_.notify_all();
    return true;
  }
  // No stretch follows those pushed.
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // The next stretch; nothing after the last.
  std::optional<CliResult<Stretch>> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_ || ended_ || !waiting_.empty(); });
    if (closed_ || waiting_.empty())
      return std::nullopt;
    std::optional<CliResult<Stretch>> next = std::move(waiting_.front());
    waiting_.pop_front();
    cv_.notify_all();
    return next;
  }
  // The sender has gone, or the run is ending: pushes fail from now on.
  void close() {
    std::deque<CliResult<Stretch>> dropped;  // their pipelines end outside the lock
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(waiting_);
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<CliResult<Stretch>> waiting_;  // in file order; guarded by mu_
  bool ended_ = false;                      // guarded by mu_
  bool closed_ = false;                     // guarded by mu_
};

// The sender's end of a StretchQueue: closes it when the sender lets the
// file go, so that its reader stops.
class StretchFeed {
 public:
  explicit StretchFeed(std::shared_ptr<StretchQueue> queue) : queue_(std::move(queue)) {}
  StretchFeed(StretchFeed&&) noexcept = default;
  StretchFeed& operator=(StretchFeed&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    return *this;
  }
  ~StretchFeed() { close(); }
  StretchQueue& operator*() { return *queue_; }

 private:
  void close() {
    if (queue_)
      queue_->close();
  }
  std::shared_ptr<StretchQueue> queue_;
};

// Reads a large file stretch after stretch, each with the bytes of the chunk
// the stretch before left open at its front: a chunk ends where the bytes up
// to it say, so the chunks of a stretch, all but its last, are the file's
// own, and the last is cut again with the bytes that follow. Each stretch is
// chunked in memory and handed on with its frames in the making; memory stays
// at the stretches alive whatever the file's size, and is reused.
class StretchReader {
 public:
  StretchReader(FrameResources& resources, FileReader file, unsigned threads)
      : resources_(resources),
        file_(std::move(file)),
        threads_(threads),
        queue_(std::make_shared<StretchQueue>()),
        current_(take()) {}

  const std::shared_ptr<StretchQueue>& queue() const { return queue_; }

  // Reads, chunks and hands on the next stretch; false once the last one is
  // handed on, the file failed to read, or the sender has gone.
  bool next() {
    if (queue_->closed())
      return false;
    const std::span<std::uint8_t> room = (*current_).reserve(kStretchBytes);
    const std::size_t asked = kStretchBytes - carried_;
    auto got = file_.read(room.subspan(carried_, asked));
    if (!got) {
      (void)queue_->push(std::unexpected(CliError::io(got.error())));
      queue_->end();
      return false;
    }
    const bool last = *got < asked;
    const std::span<const std::uint8_t> bytes = room.first(carried_ + *got);
    std::vector<storage::ChunkInfo> chunks =
        storage::split_into_chunks(bytes, {.threads = threads_});
    threads_ = resources_.background_threads();  // sending has begun
    FrameResources::Lease following;
    std::size_t carry = 0;
    if (!last && !chunks.empty()) {
      // Cut by the stretch's end, not by its bytes: cut again with what follows.
      const storage::ChunkInfo open = std::move(chunks.back());
      chunks.pop_back();
      following = take();
      carry = open.data.size();
      std::memcpy((*following).reserve(kStretchBytes).data(), open.data.data(), carry);
    }
    for (storage::ChunkInfo& chunk : chunks)
      chunk.offset += start_;
    start_ += bytes.size() - carry;
    Stretch stretch{std::move(chunks), nullptr};
    stretch.frames = frames_in_memory(resources_, std::move(current_), stretch.chunks);
    current_ = std::move(following);
    carried_ = carry;
    if (!queue_->push(std::move(stretch)))
      return false;
    if (last)
      queue_->end();
    return !last;
  }

 private:
  FrameResources::Lease take() {
    FrameResources::Lease lease = resources_.take_buffer(kStretchBuffer);
    (void)(*lease).reserve(kStretchBuffer);
    return lease;
  }

  FrameResources& resources_;
  FileReader file_;
  unsigned threads_;
  std::shared_ptr<StretchQueue> queue_;
  FrameResources::Lease current_;  // the next stretch's memory, `carried_` bytes in it
  std::size_t carried_ = 0;
  std::uint64_t start_ = 0;  // the file offset of current_'s first byte
};

}  // namespace

// A file read whole holds its bytes until its frames are made; a file too
// large to hold whole comes in stretches instead of `chunks` and `frames`,
// and the preparer takes `reader` and goes on reading from it.
struct PreparedFile::Content {
  std::vector<storage::ChunkInfo> chunks;
  std::unique_ptr<FileFrames> frames;
  std::optional<StretchFeed> stretches;
  std::unique_ptr<StretchReader> reader;
};

PreparedFile::PreparedFile() = default;
PreparedFile::~PreparedFile() = default;
PreparedFile::PreparedFile(PreparedFile&&) noexcept = default;
PreparedFile& PreparedFile::operator=(PreparedFile&&) noexcept = default;

namespace {

// `threads`: for chunking; all of them for the first file, which nothing
// else overlaps.
PreparedFile prepare_local(FrameResources& resources, const fs::path& root, const std::string& path,
                           unsigned threads) {
  const storage::ChunkingOptions chunking{.threads = threads};
  PreparedFile prepared;
  const fs::path file = local_file(root, path);
  auto not_read = [&](int err) {
    // Only a file that is not there becomes a deletion; any other failure
    // to look at it must not delete it on the server.
    if (err == ENOENT || err == ENOTDIR) {
      prepared.missing = true;
    } else if (err == ELOOP) {
      prepared.link = true;
    } else {
      prepared.error = CliError::io(path, std::error_code(err, std::generic_category()));
    }
    return std::move(prepared);
  };
  // The list holds no links, but one may have taken a file's place since.
  if (first_link_below(root, fs::path(path)))
    return not_read(ELOOP);
  // The stamp is read before the bytes, so an edit made while they are read
  // shows as a changed stamp after the commit.
  struct ::stat st {};
  if (::lstat(file.c_str(), &st) != 0)
    return not_read(errno);
  auto stamp = file_stamp(file);
  if (!stamp)
    return not_read(ENOENT);
  prepared.stamp = *stamp;
  // A folder, a pipe or a device is no file to commit (and a pipe would
  // never finish reading).
  if (!S_ISREG(st.st_mode)) {
    prepared.error =
        CliError::io(path, std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                                    : std::errc::invalid_argument));
    return prepared;
  }
  prepared.content = std::make_unique<PreparedFile::Content>();
  PreparedFile::Content& content = *prepared.content;
  if (static_cast<std::uint64_t>(st.st_size) > kInMemoryChunkingLimit) {
    auto reader = FileReader::open(file);
    if (!reader)
      return not_read(reader.error().code.value());
    content.reader = std::make_unique<StretchReader>(resources, std::move(*reader), threads);
    content.stretches.emplace(content.reader->queue());
    // The first stretch before the file is handed on, so that the sender
    // has chunks to send as soon as it takes the file.
    if (!content.reader->next())
      content.reader.reset();
    return prepared;
  }
  FrameResources::Lease bytes = resources.take_buffer(static_cast<std::size_t>(st.st_size) + 1);
  auto length = read_file_not_following(file, *bytes);
  if (!length)
    return not_read(length.error().code.value());
  content.chunks = storage::split_into_chunks({(*bytes).data(), *length}, chunking);
  content.frames = frames_in_memory(resources, std::move(bytes), content.chunks);
  return prepared;
}

// Prepares the files of the check-in list in order on a pool thread, at
// most one file ahead of the sender: reading, chunking and compressing the
// next file overlaps the requests of the current one, while the requests
// themselves stay one at a time and in order. Memory holds at most the file
// being sent, the one waiting and the one being prepared.
class FilePreparer {
 public:
  FilePreparer(FrameResources& resources, const fs::path& root,
               const std::vector<std::string>& list)
      : resources_(resources),
        done_(resources.pool().run([this, root, &list] { run(root, list); })) {}
  ~FilePreparer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      if (feeding_)
        feeding_->close();
    }
    cv_.notify_all();
    done_.wait();
  }
  FilePreparer(const FilePreparer&) = delete;
  FilePreparer& operator=(const FilePreparer&) = delete;

  // The next file in list order. REQUIRES: called at most once per file.
  PreparedFile next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_.has_value(); });
    PreparedFile prepared = std::move(*ready_);
    ready_.reset();
    cv_.notify_all();
    return prepared;
  }

 private:
  void run(const fs::path& root, const std::vector<std::string>& list) {
    for (const std::string& path : list) {
      {
        std::lock_guard lock(mu_);
        if (stop_)
          return;
      }
      const unsigned threads = &path == &list.front() ? storage::default_chunking_threads()
                                                      : resources_.background_threads();
      PreparedFile prepared = prepare_local(resources_, root, path, threads);
      const bool failed = prepared.error.has_value();
      std::unique_ptr<StretchReader> reader =
          prepared.content ? std::move(prepared.content->reader) : nullptr;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || !ready_.has_value(); });
        if (stop_)
          return;
        ready_ = std::move(prepared);
        if (reader)
          feeding_ = reader->queue();
        cv_.notify_all();
        if (failed)
          return;  // the run ends at this file
      }
      // The rest of a large file, read while the sender sends what it has.
      if (reader) {
        while (reader->next()) {
        }
        std::lock_guard lock(mu_);
        feeding_.reset();
      }
    }
  }

  FrameResources& resources_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<PreparedFile> ready_;
  std::shared_ptr<StretchQueue> feeding_;  // of the large file being read; guarded by mu_
  bool stop_ = false;
  std::future<void> done_;  // last: the task starts once the members above exist
};

// Sends what the server lacks of `chunks`, each frame as soon as it is made,
// adding their references to `sent`.
CliResult<void> send_chunks(ApiClient& api, const std::string& repo_id,
                            const std::vector<storage::ChunkInfo>& chunks, FramePipeline& pipeline,
                            std::vector<CommitChunkRef>& sent) {
  if (chunks.empty())
    return {};
  std::vector<std::string> hashes;
  hashes.reserve(chunks.size());
  for (const storage::ChunkInfo& chunk : chunks)
    hashes.push_back(chunk.hash);
  const auto existing = existing_chunks(api, repo_id, hashes);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    MadeFrame frame = pipeline.take(i);
    if (!frame)
      return std::unexpected(std::move(frame.error()));
    const storage::ChunkInfo& chunk = chunks[i];
    CommitChunkRef ref{frame->size(), chunk.hash, chunk.offset, chunk.length};
    if (!existing.contains(ref.hash)) {
      if (auto put = api.upload_chunk(repo_id, {ref.hash, ref.size, *frame}); !put)
        return std::unexpected(put.error());
    }
    pipeline.finished(i);
    sent.push_back(std::move(ref));
  }
  return {};
}

}  // namespace

struct CheckinPipeline::Rep {
  // Compression and reading ahead use every processor; the preparer holds
  // one thread of its own while it waits for the sender.
  Rep(const fs::path& root, const std::vector<std::string>& list)
      : pool(std::max(1u, std::thread::hardware_concurrency()) + 1),
        resources(pool),
        preparer(resources, root, list) {}

  common::WorkerPool pool;
  FrameResources resources;
  FilePreparer preparer;  // last: its work uses the members above
};

CheckinPipeline::CheckinPipeline(const fs::path& root, const std::vector<std::string>& list)
    : rep_(std::make_unique<Rep>(root, list)) {}

CheckinPipeline::~CheckinPipeline() = default;

PreparedFile CheckinPipeline::next() {
  return rep_->preparer.next();
}

CliResult<std::vector<CommitChunkRef>> send_prepared(ApiClient& api, const std::string& repo_id,
                                                     PreparedFile& prepared) {
  std::vector<CommitChunkRef> sent;
  if (!prepared.content)
    return sent;
  PreparedFile::Content& content = *prepared.content;
  if (!content.stretches) {
    if (!content.chunks.empty()) {
      sent.reserve(content.chunks.size());
      if (auto done = send_chunks(api, repo_id, content.chunks, *content.frames->pipeline, sent);
          !done)
        return std::unexpected(done.error());
    }
    return sent;
  }
  while (std::optional<CliResult<Stretch>> stretch = (**content.stretches).pop()) {
    if (!*stretch)
      return std::unexpected(std::move(stretch->error()));
    if (auto done =
            send_chunks(api, repo_id, (*stretch)->chunks, *(*stretch)->frames->pipeline, sent);
        !done)
      return std::unexpected(done.error());
  }
  return sent;
}

}  // namespace quarvane::cli
