#include "cli/commands/checkin_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/app/output.h"
#include "cli/app/progress.h"
#include "cli/commands/checkin_local_file.h"
#include "cli/commands/command_support.h"
#include "cli/commands/frame_pipeline.h"
#include "cli/commands/status_command.h"
#include "cli/workspace/ignore_warnings.h"
#include "cli/workspace/path_resolution.h"
#include "common/log.h"
#include "common/uuid.h"
#include "common/worker_pool.h"
#include "storage/chunker.h"
#include "storage/compression.h"
#include "workspace/checkouts.h"
#include "workspace/server_path.h"
#include "workspace/snapshots.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quarvane::commands::checkin";

// Content is never read through a symbolic link: a link in the workspace
// may point anywhere, and what it points to is not the user's to commit.
constexpr std::string_view kLinkWarning =
    " is a symbolic link; check-in never reads through one, so nothing is committed for it";

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : ", ") + item;
  return text;
}

void push_unique(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end())
    list.push_back(path);
}

CliResult<std::vector<std::string>> resolve_checkin_paths(
    const std::vector<std::string>& args, const workspace::LoadedWorkspace& workspace,
    ApiClient& api) {
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  auto canonical_root = workspace_root(workspace.root);
  if (!canonical_root)
    return std::unexpected(canonical_root.error());
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(workspace.root, workspace.workspace_id);
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(workspace.root);
  std::optional<std::vector<std::string>> server_list;
  std::vector<std::string> result;
  std::vector<std::string> skipped;
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (auto link = link_in_argument(*cwd, workspace.root, arg)) {
      print_err("Warning: skipping '" + arg + "': " + *link + std::string(kLinkWarning));
      links.push_back(arg);
      continue;
    }
    auto on_disk = resolve_path_arg(*cwd, workspace.root, *canonical_root, arg, std::cerr);
    if (!on_disk)
      return std::unexpected(on_disk.error());
    if (*on_disk) {
      push_unique(result, **on_disk);
      continue;
    }
    auto guesses = resolve_missing_path(*cwd, workspace.root, *canonical_root, arg);
    if (!guesses)
      return std::unexpected(guesses.error());
    std::vector<std::string> candidates{normalize_repo_path(arg)};
    for (const std::string& guess : *guesses)
      push_unique(candidates, guess);
    auto matched = match_checked_out_path(checked_out, candidates);
    if (!matched)
      return std::unexpected(matched.error());
    if (!*matched) {
      if (!server_list) {
        auto files = api.list_files(workspace.repository_id);
        if (!files)
          return std::unexpected(files.error());
        server_list.emplace();
        for (const ListedServerFile& file : *files) {
          if (!file.is_deleted && workspace::is_valid_server_path(file.path))
            server_list->push_back(file.path);
        }
      }
      matched = match_server_path(*server_list, candidates, arg);
      if (!matched)
        return std::unexpected(matched.error());
      // Gone from here is a deletion only of a file this workspace had: a
      // file that came to the server since the last sync was never here,
      // and deleting it would take a colleague's work from everyone.
      if (*matched && !snapshots.files.contains(**matched)) {
        return std::unexpected(CliError::other(
            "refusing to commit the deletion of " + **matched +
            ": this workspace never had it (it is on the server, but not in this workspace's "
            "snapshots or checkout records); run 'quarvane sync' to get it"));
      }
    }
    if (!*matched) {
      print_err("Warning: skipping '" + arg +
                "': not on disk, not checked out in this workspace and not a live file on the "
                "server (already deleted, or a typo). Nothing will be committed for it.");
      skipped.push_back(arg);
      continue;
    }
    print_err("Warning: " + **matched +
              " does not exist locally and will be committed as a DELETE");
    push_unique(result, **matched);
  }
  if (result.empty() && !skipped.empty()) {
    return std::unexpected(CliError::other("nothing to commit: no given path could be resolved (" +
                                           joined(skipped) + "). Check the paths for typos."));
  }
  if (result.empty() && !links.empty()) {
    return std::unexpected(CliError::other("nothing to commit: every given path (" + joined(links) +
                                           ") leads through a symbolic link"));
  }
  return result;
}

// Which of `hashes` the server already holds; any failure gives none, so
// that every chunk is sent.
std::unordered_set<std::string> existing_chunks(ApiClient& api, const std::string& repo_id,
                                                const std::vector<std::string>& hashes) {
  auto existing = api.existing_chunks(repo_id, hashes);
  if (!existing)
    return {};
  return {std::make_move_iterator(existing->begin()), std::make_move_iterator(existing->end())};
}

// What chunk after chunk reuses for the whole run: the worker pool, the
// compression contexts and the buffers files are read and compressed into.
// Building a context or touching fresh memory per chunk cost as much as the
// compression itself. Shared by the preparer and the sender.
class Workbench {
 public:
  explicit Workbench(common::WorkerPool& pool) : pool_(pool) {}
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  common::WorkerPool& pool() { return pool_; }

  // Threads the work of one file may take beside the sender once sending has
  // begun. The frames need only keep ahead of the sends, and the cores
  // left over are the server's when it runs on the same machine: a check-in
  // that took every core made its own uploads wait.
  unsigned background_threads() const { return std::max(2u, pool_.size() / 3); }

  // A buffer handed back to the bench when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Workbench* bench, std::unique_ptr<ByteBuffer> buffer)
        : bench_(bench), buffer_(std::move(buffer)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept {
      release();
      bench_ = other.bench_;
      buffer_ = std::move(other.buffer_);
      return *this;
    }
    ~Lease() { release(); }
    ByteBuffer& operator*() { return *buffer_; }

   private:
    void release() {
      if (buffer_)
        bench_->give_back(std::move(buffer_));
    }
    Workbench* bench_ = nullptr;
    std::unique_ptr<ByteBuffer> buffer_;
  };

  // The buffer that holds `size` bytes with the least to spare, or else the
  // largest, so a large file does not grow a small buffer while a large one
  // lies idle.
  Lease take_buffer(std::size_t size) {
    std::lock_guard lock(mu_);
    if (buffers_.empty())
      return Lease(this, std::make_unique<ByteBuffer>());
    auto fits = [size](const auto& buffer) {
      return buffer->capacity() >= size;
    };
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

  // One frame of `piece` at the start of `out`.
  // REQUIRES: out.size() >= storage::compress_bound(piece.size()).
  CliResult<std::span<const std::uint8_t>> compress(std::span<const std::uint8_t> piece,
                                                    std::span<std::uint8_t> out) {
    auto compressor = take_compressor();
    if (!compressor)
      return std::unexpected(std::move(compressor.error()));
    auto length = compressor->compress_into(piece, out);
    give_back(std::move(*compressor));
    if (!length)
      return std::unexpected(CliError::other(length.error().message()));
    return out.first(*length);
  }

 private:
  CliResult<storage::Compressor> take_compressor() {
    {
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
  void give_back(storage::Compressor compressor) {
    std::lock_guard lock(mu_);
    compressors_.push_back(std::move(compressor));
  }
  void give_back(std::unique_ptr<ByteBuffer> buffer) {
    std::lock_guard lock(mu_);
    buffers_.push_back(std::move(buffer));
  }

  common::WorkerPool& pool_;
  std::mutex mu_;
  std::vector<storage::Compressor> compressors_;      // guarded by mu_
  std::vector<std::unique_ptr<ByteBuffer>> buffers_;  // guarded by mu_
};

// The memory one file's frames are made in and the pipeline making them.
// Held on the heap: the pipeline's work refers to it while the file moves
// from the preparer to the sender.
struct FileFrames {
  // The bytes the frames are made of, given back to the bench as soon as the
  // last frame is made: the frames may wait for their sends much longer.
  Workbench::Lease plain;
  Workbench::Lease frames;
  std::atomic<std::size_t> unmade = 0;
  std::unique_ptr<FramePipeline> pipeline;  // last: its work ends before the buffers go
};

// Bytes held in memory, chunked: every chunk's frame in its own part of one
// buffer, made as soon as they are chunked. The frames are made of the very
// bytes the ids were computed from, so what is sent under an id is what
// that id names.
std::unique_ptr<FileFrames> frames_in_memory(Workbench& bench, Workbench::Lease content,
                                             const std::vector<storage::ChunkInfo>& chunks) {
  auto frames = std::make_unique<FileFrames>();
  std::vector<std::size_t> starts(chunks.size() + 1, 0);
  for (std::size_t i = 0; i < chunks.size(); ++i)
    starts[i + 1] = starts[i] + storage::compress_bound(chunks[i].data.size());
  frames->plain = std::move(content);
  frames->frames = bench.take_buffer(starts.back());
  frames->unmade = chunks.size();
  const std::span<std::uint8_t> room = (*frames->frames).reserve(starts.back());
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.reserve(chunks.size());
  for (const storage::ChunkInfo& chunk : chunks)
    pieces.push_back(chunk.data);
  FileFrames& shared = *frames;
  frames->pipeline = std::make_unique<FramePipeline>(
      bench.pool(), chunks.size(), chunks.size(), bench.background_threads(),
      [&bench, &shared, room, starts = std::move(starts),
       pieces = std::move(pieces)](std::size_t i) {
        MadeFrame made(
            bench.compress(pieces[i], room.subspan(starts[i], starts[i + 1] - starts[i])));
        if (shared.unmade.fetch_sub(1) == 1)
          shared.plain = Workbench::Lease();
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
  StretchReader(Workbench& bench, FileReader file, unsigned threads)
      : bench_(bench),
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
    threads_ = bench_.background_threads();  // sending has begun
    Workbench::Lease following;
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
    stretch.frames = frames_in_memory(bench_, std::move(current_), stretch.chunks);
    current_ = std::move(following);
    carried_ = carry;
    if (!queue_->push(std::move(stretch)))
      return false;
    if (last)
      queue_->end();
    return !last;
  }

 private:
  Workbench::Lease take() {
    Workbench::Lease lease = bench_.take_buffer(kStretchBuffer);
    (void)(*lease).reserve(kStretchBuffer);
    return lease;
  }

  Workbench& bench_;
  FileReader file_;
  unsigned threads_;
  std::shared_ptr<StretchQueue> queue_;
  Workbench::Lease current_;  // the next stretch's memory, `carried_` bytes in it
  std::size_t carried_ = 0;
  std::uint64_t start_ = 0;  // the file offset of current_'s first byte
};

// One file of the check-in list made ready away from the request thread:
// its chunks' ids and places, and the pipeline of their frames, already at
// work. A file read whole holds its bytes until its frames are made.
struct PreparedFile {
  bool missing = false;           // not there: committed as a deletion
  bool link = false;              // a symbolic link now: left out
  std::optional<CliError> error;  // ends the run when its turn comes
  fs::path file;
  FileStamp stamp;  // as it was before its bytes were read
  std::vector<storage::ChunkInfo> chunks;
  std::unique_ptr<FileFrames> frames;
  // A file too large to hold whole comes in stretches instead of `chunks`
  // and `frames`; the preparer keeps `reader` and goes on reading from it.
  std::optional<StretchFeed> stretches;
  std::unique_ptr<StretchReader> reader;
};

// `threads`: for chunking; all of them for the first file, which nothing
// else overlaps.
PreparedFile prepare_local(Workbench& bench, const fs::path& root, const std::string& path,
                           unsigned threads) {
  const storage::ChunkingOptions chunking{.threads = threads};
  PreparedFile prepared;
  prepared.file = local_file(root, path);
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
  if (::lstat(prepared.file.c_str(), &st) != 0)
    return not_read(errno);
  auto stamp = file_stamp(prepared.file);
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
  if (static_cast<std::uint64_t>(st.st_size) > kInMemoryChunkingLimit) {
    auto file = FileReader::open(prepared.file);
    if (!file)
      return not_read(file.error().code.value());
    prepared.reader = std::make_unique<StretchReader>(bench, std::move(*file), threads);
    prepared.stretches.emplace(prepared.reader->queue());
    // The first stretch before the file is handed on, so that the sender
    // has chunks to send as soon as it takes the file.
    if (!prepared.reader->next())
      prepared.reader.reset();
    return prepared;
  }
  Workbench::Lease content = bench.take_buffer(static_cast<std::size_t>(st.st_size) + 1);
  auto length = read_file_not_following(prepared.file, *content);
  if (!length)
    return not_read(length.error().code.value());
  prepared.chunks = storage::split_into_chunks({(*content).data(), *length}, chunking);
  prepared.frames = frames_in_memory(bench, std::move(content), prepared.chunks);
  return prepared;
}

// Prepares the files of the check-in list in order on a pool thread, at
// most one file ahead of the sender: reading, chunking and compressing the
// next file overlaps the requests of the current one, while the requests
// themselves stay one at a time and in order. Memory holds at most the file
// being sent, the one waiting and the one being prepared.
class FilePreparer {
 public:
  FilePreparer(Workbench& bench, const fs::path& root, const std::vector<std::string>& list)
      : bench_(bench), done_(bench.pool().run([this, root, &list] { run(root, list); })) {}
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
                                                      : bench_.background_threads();
      PreparedFile prepared = prepare_local(bench_, root, path, threads);
      const bool failed = prepared.error.has_value();
      std::unique_ptr<StretchReader> reader = std::move(prepared.reader);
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

  Workbench& bench_;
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

// Sends what the server lacks of one prepared file; its chunk references in
// file order.
CliResult<std::vector<CommitChunkRef>> send_prepared(ApiClient& api, const std::string& repo_id,
                                                     PreparedFile& prepared) {
  std::vector<CommitChunkRef> sent;
  if (!prepared.stretches) {
    if (!prepared.chunks.empty()) {
      sent.reserve(prepared.chunks.size());
      if (auto done = send_chunks(api, repo_id, prepared.chunks, *prepared.frames->pipeline, sent);
          !done)
        return std::unexpected(done.error());
    }
    return sent;
  }
  while (std::optional<CliResult<Stretch>> stretch = (**prepared.stretches).pop()) {
    if (!*stretch)
      return std::unexpected(std::move(stretch->error()));
    if (auto done =
            send_chunks(api, repo_id, (*stretch)->chunks, *(*stretch)->frames->pipeline, sent);
        !done)
      return std::unexpected(done.error());
  }
  return sent;
}

}  // namespace

ModifiedFiles scan_modified_files(const fs::path& root) {
  workspace::IgnoreRules ignore = load_ignore_rules(root, std::cerr);
  ModifiedFiles found;
  walk_workspace_files(root, ignore, [&](const std::string& path, const fs::path& file) {
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::symlink) {
      print_err("Warning: skipping " + path + ": it" + std::string(kLinkWarning));
      return;
    }
    if (!is_writable_file(file))
      return;
    // One name the server may not hold must not keep the others from it.
    if (const auto fault = workspace::server_path_fault(path);
        fault != workspace::ServerPathFault::kNone) {
      print_err("Warning: skipping " + path + ": " +
                std::string(workspace::server_path_fault_reason(fault)) +
                "; rename it to check it in");
      found.unsendable.push_back(path);
      return;
    }
    found.paths.push_back(path);
  });
  return found;
}

CliResult<void> run_checkin(const CheckinArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;
  const fs::path& root = workspace.root;

  auto gathered = path_arguments(args.paths, args.paths_file);
  if (!gathered)
    return std::unexpected(gathered.error());
  const std::vector<std::string>& arguments = *gathered;
  std::vector<std::string> list;
  if (args.all) {
    ModifiedFiles modified = scan_modified_files(root);
    if (modified.paths.empty() && !modified.unsendable.empty()) {
      return std::unexpected(CliError::other(
          "nothing to commit: every modified file has a name the server may not hold (" +
          joined(modified.unsendable) + ")"));
    }
    list = std::move(modified.paths);
  } else if (arguments.empty()) {
    return std::unexpected(CliError::other("No files specified. Use paths or --all."));
  } else {
    auto resolved = resolve_checkin_paths(arguments, workspace, api);
    if (!resolved)
      return std::unexpected(resolved.error());
    if (auto sendable = check_sendable_paths(*resolved); !sendable)
      return std::unexpected(sendable.error());
    list = std::move(*resolved);
  }
  if (list.empty()) {
    if (args.json) {
      print_success_line("No modified files to checkin");
    } else {
      print_out("No modified files to checkin");
    }
    return {};
  }

  // A file gone since the list was made is a deletion only if the workspace
  // had it, as for the paths resolved above.
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(root);
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(root, workspace.workspace_id);
  auto had = [&](const std::string& path) {
    return snapshots.files.contains(path) || checked_out.contains(path);
  };

  if (!args.json)
    print_out(fmt::format("Checking in {} file(s)...", list.size()));
  if (auto locked = api.checkout(workspace.repository_id, list, false); !locked) {
    return std::unexpected(locked.error());
  }
  const std::string commit_hash = common::uuid_v4();
  std::optional<ProgressDisplay> bar;
  if (!args.json)
    bar = upload_progress_bar(list.size());

  CommitRequest commit{commit_hash, {}, args.message};
  std::vector<CommitFileEntry>& entries = commit.files;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, FileStamp>> uploaded;  // with the stamp they were read at
  std::vector<std::string> left_out;
  {
    // Compression and reading ahead use every processor; the preparer holds
    // one thread of its own while it waits for the sender.
    common::WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()) + 1);
    Workbench bench(pool);
    FilePreparer preparer(bench, root, list);
    for (const std::string& path : list) {
      if (bar)
        bar->set_message(path);
      PreparedFile prepared = preparer.next();
      if (prepared.error)
        return std::unexpected(std::move(*prepared.error));
      if (prepared.missing && !had(path)) {
        print_err("Warning: " + path +
                  " is gone, and this workspace never had it: no deletion is committed for it");
        left_out.push_back(path);
      } else if (prepared.missing) {
        entries.push_back({std::string(kCommitDelete), {}, path});
        deleted.push_back(path);
      } else if (prepared.link) {
        print_err("Warning: skipping " + path + ": it" + std::string(kLinkWarning));
        left_out.push_back(path);
      } else {
        auto sent = send_prepared(api, workspace.repository_id, prepared);
        if (!sent)
          return std::unexpected(sent.error());
        entries.push_back({std::string(kCommitUpload), std::move(*sent), path});
        uploaded.emplace_back(path, prepared.stamp);
      }
      if (bar)
        bar->inc();
    }
  }
  if (bar)
    bar->finish_and_clear();
  if (entries.empty()) {
    return std::unexpected(CliError::other("nothing to commit: " + joined(left_out) +
                                           " could not be read as they stand"));
  }

  std::optional<ProgressDisplay> committing;
  if (!args.json)
    committing = spinner("Committing...");
  auto committed = api.commit(workspace.repository_id, commit);
  if (!committed)
    return std::unexpected(committed.error());
  const std::size_t committed_files = entries.size();
  entries.clear();

  // The commit stands from here on: nothing below may turn it into a
  // failure, so each later step only warns. The locks are not released here.
  // A file edited after it was read must not pass for what was committed:
  // it stays writable, keeps no new snapshot and stays checked out, so the
  // edit is seen by status, kept by sync and sent by the next check-in.
  std::set<std::string> edited;
  for (const auto& [path, stamp] : uploaded) {
    auto sealed = seal_if_unchanged(local_file(root, path), stamp);
    if (!sealed) {
      print_err("Warning: could not make " + path +
                " read-only again: " + sealed.error().message());
    } else if (!*sealed) {
      print_err("Warning: " + path +
                " changed during the check-in: the commit holds it as it was read, and it stays "
                "writable with the newer edit (check it in again)");
      edited.insert(path);
    }
  }
  std::vector<std::string> done;
  for (const std::string& path : deleted)
    done.push_back(path);
  for (const auto& [path, stamp] : uploaded) {
    if (!edited.contains(path))
      done.push_back(path);
  }
  if (!workspace.workspace_id.empty())
    workspace::update_checkouts(root, workspace.workspace_id, {}, done);
  std::int32_t highest = 0;
  for (const auto& [path, revision] : *committed)
    highest = std::max(highest, revision);
  if (highest > workspace.last_synced_revision) {
    if (auto recorded = workspace::set_last_synced_revision(root, highest); !recorded) {
      log::warn(kTarget, "checkin: failed to advance last_synced_revision: " +
                             CliError::from(recorded.error()).message());
    }
  }
  // Only files this check-in sent get a snapshot, whatever else the reply
  // names: a snapshot marks a file as holding what the server has, so a
  // path the server adds would turn the user's own file (a new one, or one
  // outside the workspace) into an unmodified copy that a later download or
  // deletion may replace.
  std::set<std::string> sent;
  for (const auto& [path, stamp] : uploaded)
    sent.insert(path);
  workspace::SnapshotChangeSet changes;
  for (const auto& [path, revision] : *committed) {
    if (sent.contains(path) && !edited.contains(path))
      workspace::record_snapshot(changes, root, path, revision);
  }
  workspace::save_snapshots(root, changes);
  if (!deleted.empty())
    workspace::remove_snapshots(root, deleted);
  if (committing)
    committing->finish_and_clear();

  if (args.json) {
    print_pretty_json(
        JsonValue::ordered({{"committed", committed_files}, {"commit_hash", commit_hash}}));
  } else {
    print_out(fmt::format("{} file(s) committed: {}", committed_files, commit_hash));
  }
  return {};
}

}  // namespace quarvane::cli
