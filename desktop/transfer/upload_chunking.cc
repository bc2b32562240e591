/*
 * Cuts the session's unchunked files into chunks, one coroutine per file, with a semaphore
 * limiting how many are read at once. Workers get copies of what they need and hand each outcome
 * to a queue; the single coroutine draining it is the one that writes to the session, so the
 * session needs no lock. A file counts as unchunked while total_chunks is 0, which is why
 * forget_changed_files has to run before chunk_new_files for a changed file to be picked up again.
 * The first failure ends the run, while the workers still busy keep its shared state alive.
 */
#include "desktop/transfer/upload_chunking.h"

// GCC 12 pairs Asio's recycling frame allocator with the wrong delete when it
// inlines a coroutine's frame release; the pairing is right at run time.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <atomic>
#include <ratio>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/transfer/log_targets.h"
#include "desktop/transfer/transfer_tasks.h"
#include "storage/streaming_chunker.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {
namespace {

// hardware_concurrency() may return 0 when the count is unknown; a semaphore with no permits would
// then let no worker start.
unsigned logical_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  // Joins seconds and nanoseconds into one count, so 2 s and 5 ns become 2000000005. Two writes
  // within the same second can thus still be told apart.
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * std::nano::den + st.st_mtim.tv_nsec};
}

// Outcomes arrive in the order the reads finish, so each carries the index of its file in
// session.files.
struct ChunkedFile {
  std::size_t index = 0;
  std::vector<storage::ChunkInfo> chunks;
  FileStamp stamp;
};
using ChunkOutcome = std::expected<ChunkedFile, std::string>;

// Held by shared_ptr in every worker, because workers can still wait for a permit or push an
// outcome after chunk_new_files has returned.
struct ChunkingRun {
  AsyncSemaphore permits;
  CompletionQueue<ChunkOutcome> done;
  // Separate from the cancel flag: one file's failure stops the workers still waiting without
  // marking the check-in as cancelled.
  std::atomic<bool> abandoned{false};
  explicit ChunkingRun(std::size_t threads) : permits(threads) {}
};

// Reads the file between two stamps, so a file written to while it is read is
// reported instead of leaving chunk lists of no single content. A cancel
// stops the read before its next stretch: a large file never holds a
// cancelled check-in up until its end.
ChunkOutcome chunk_blocking(const std::filesystem::path& target, const std::string& rel,
                            std::size_t index, const std::atomic<bool>& cancel) {
  std::optional<FileStamp> before = stamp_of(target);
  // One thread per file is enough, since the parallelism comes from reading many files at once.
  common::IoResult<std::vector<storage::ChunkInfo>> chunks = storage::chunk_file_streaming(
      target, storage::ChunkingOptions{.threads = 1, .stop = &cancel});
  // Tested before the general error, which would otherwise report a cancel as a failure to chunk.
  if (!chunks && chunks.error().code == std::errc::operation_canceled)
    return std::unexpected(std::string("Upload cancelled"));
  if (!chunks)
    return std::unexpected(fmt::format("Failed to chunk {}: {}", rel, chunks.error().detail()));
  std::optional<FileStamp> after = stamp_of(target);
  // A missing stamp counts as a change, so a file that vanished during the read is refused too.
  if (!before || !after || *before != *after) {
    return std::unexpected(
        fmt::format("Failed to chunk {}: the file changed while it was being read", rel));
  }
  return ChunkedFile{index, std::move(*chunks), *after};
}

// Takes its arguments by value, except the runtime, which must outlive every worker: the coroutine
// is detached and may outlast its caller. Cancel, a refused path, success and a caught exception
// all end in the push, because chunk_new_files waits for one outcome per file and would hang on a
// missing one. Only an abandoned run skips it.
asio::awaitable<void> chunk_worker(Runtime& runtime, std::shared_ptr<ChunkingRun> run,
                                   std::string rel, std::size_t index, CancelFlag cancel,
                                   std::filesystem::path root) {
  ChunkOutcome outcome;
  try {
    if (cancel->load()) {
      outcome = std::unexpected(std::string("Upload cancelled"));
    } else {
      // The permit lives to the end of this block and so covers the whole read.
      AsyncSemaphore::Permit permit = co_await run->permits.acquire();
      if (run->abandoned.load())
        co_return;  // the run has ended; nobody reads this
      workspace::WorkspaceResult<std::filesystem::path> target = workspace::safe_join(root, rel);
      // Asked again because the wait for a permit can be long when many files are queued.
      if (cancel->load()) {
        outcome = std::unexpected(std::string("Upload cancelled"));
      } else if (!target) {
        outcome = std::unexpected(
            fmt::format("rejected by safe_join {}: {}", rel, target.error().text()));
      } else {
        // Capturing by reference works because this coroutine stays suspended, with its locals
        // intact, until the blocking call is done.
        outcome = co_await runtime.run_blocking([&target, &rel, index, &cancel] {
          return chunk_blocking(*target, rel, index, *cancel);
        });
      }
    }
  } catch (const std::exception& e) {
    outcome = std::unexpected(fmt::format("Chunking task failed: {}", e.what()));
  }
  run->done.push(std::move(outcome));
}

// Returns positions, not copies; they stay valid only while session.files is neither reordered nor
// shortened during the run.
std::vector<std::size_t> files_without_chunks(const std::vector<records::FileUploadState>& files) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].total_chunks == 0)
      indexes.push_back(i);
  }
  return indexes;
}

// Clears the old lists first, as the loop appends. Uploaded ids go as well, since they belonged to
// the earlier chunks. The stamp is what a later run compares the file with.
void record_chunked_file(UploadSession& session, ChunkedFile& chunked) {
  records::FileUploadState& file = session.files[chunked.index];
  forget_chunk_lists(file);
  file.total_chunks = chunked.chunks.size();
  for (const storage::ChunkInfo& chunk : chunked.chunks) {
    file.chunk_hashes.push_back(chunk.hash);
    file.chunk_offsets.push_back(chunk.offset);
    file.chunk_sizes.push_back(chunk.length);
  }
  session.file_stamps[file.path] = chunked.stamp;
}

}  // namespace

void forget_chunk_lists(records::FileUploadState& file) {
  file.total_chunks = 0;
  file.chunk_hashes.clear();
  file.chunk_offsets.clear();
  file.chunk_sizes.clear();
  file.uploaded_chunks.clear();
}

void forget_changed_files(UploadSession& session, const std::filesystem::path& local_path) {
  for (records::FileUploadState& file : session.files) {
    if (file.total_chunks == 0)
      continue;
    auto stamp = session.file_stamps.find(file.path);
    workspace::WorkspaceResult<std::filesystem::path> target =
        workspace::safe_join(local_path, file.path);
    // A path that safe_join refuses gets no stamp, like a missing file. Its lists are dropped, and
    // the chunking that follows reports the reason.
    std::optional<FileStamp> now = target ? stamp_of(*target) : std::nullopt;
    // The first two tests guard the third, which dereferences both. An unchanged file keeps its
    // uploaded ids along with its lists.
    if (stamp == session.file_stamps.end() || !now || *now != stamp->second) {
      log::info(kUploaderLogTarget,
                fmt::format("{} changed since it was chunked; chunking it again", file.path));
      forget_chunk_lists(file);
      session.file_stamps.erase(file.path);
    }
  }
}

asio::awaitable<std::expected<void, std::string>> chunk_new_files(
    Runtime& runtime, UploadSession& session, const std::filesystem::path& local_path,
    const CancelFlag& cancel, const UploadProgressContext& progress,
    std::chrono::steady_clock::time_point start) {
  const std::vector<std::size_t> to_chunk = files_without_chunks(session.files);
  if (to_chunk.empty())
    co_return std::expected<void, std::string>();
  const unsigned threads = logical_processors();
  auto run = std::make_shared<ChunkingRun>(threads);
  build_upload_progress(progress, {.current_file = fmt::format("Analyzing {} files ({} threads)...",
                                                               to_chunk.size(), threads),
                                   .files_total = session.files.size(),
                                   .phase = UploadPhase::kChunking});
  // All workers start now, but the semaphore lets only `threads` of them read: with 100 files and
  // 8 threads, 92 wait at first.
  for (std::size_t i : to_chunk) {
    asio::co_spawn(runtime.executor(),
                   chunk_worker(runtime, run, session.files[i].path, i, cancel, local_path),
                   asio::detached);
  }
  for (std::size_t finished = 0; finished < to_chunk.size();) {
    ChunkOutcome outcome = co_await run->done.pop();
    if (!outcome) {
      // Set before returning, so workers that get a permit later stop without reading. Files
      // recorded so far keep their chunk lists and are not chunked again by a later run on this
      // session.
      run->abandoned.store(true);
      co_return std::unexpected(std::move(outcome.error()));
    }
    record_chunked_file(session, *outcome);
    ++finished;
    build_upload_progress(progress, {.current_file = session.files[outcome->index].path,
                                     .files_done = finished,
                                     .files_total = to_chunk.size(),
                                     .active_uploads = threads,
                                     .phase = UploadPhase::kChunking});
  }
  // The time runs from the caller's start, so it includes whatever the caller did before this
  // phase.
  log::info(
      kUploaderLogTarget,
      fmt::format("Chunking complete: {} files analyzed in {:.1f}s ({} threads)", to_chunk.size(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  threads));
  co_return std::expected<void, std::string>();
}

}  // namespace quarvane::desktop
