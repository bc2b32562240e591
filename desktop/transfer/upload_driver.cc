/*
 * Brings the server up to date with a session's files. upload_driver drops the chunk lists of
 * changed files, has files without lists chunked, asks which ids are stored, and hands the rest to
 * upload_pending_chunks. There a single loop owns the session and the tally: it starts
 * upload_chunk tasks and takes their outcomes from a queue one by one. Each task waits for a
 * controller slot, borrows a lane and does its blocking work there, reporting through UploadRun
 * without touching the session. It gives back the lane, then the slot, then pushes its outcome;
 * the loop and later tasks depend on that order.
 */
#include "desktop/transfer/upload_driver.h"

// GCC 12 pairs Asio's recycling frame allocator with the wrong delete when it
// inlines a coroutine's frame release; the pairing is right at run time.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "common/log.h"
#include "common/sha256.h"
#include "common/url_encoding.h"
#include "desktop/transfer/adaptive_controller.h"
#include "desktop/transfer/log_targets.h"
#include "desktop/transfer/transfer_tasks.h"
#include "desktop/transfer/upload_chunking.h"
#include "json/json.h"
#include "storage/compression.h"
#include "storage/streaming_chunker.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {
namespace {

// chunk_query_body cuts a batch at this size and mark_stored_chunks steps by it. Both must use the
// same value, or ids would be skipped or asked for twice.
constexpr std::size_t kMaxHashesPerQuery = 1000;
constexpr std::chrono::seconds kChunkRequestTimeout{600};
// Doubles as a marker: upload_chunk puts this text in a failure and record_upload_failure
// recognises a cancel by comparing with it. The caller gets "Upload cancelled" instead.
constexpr std::string_view kCancelled = "Cancelled";

using Clock = std::chrono::steady_clock;

// These names go out in the progress payload, so changing one changes what its listeners receive.
// The return after the switch covers a value outside the enum.
std::string_view phase_text(UploadPhase phase) {
  switch (phase) {
    case UploadPhase::kChunking:
      return "chunking";
    case UploadPhase::kChecking:
      return "checking";
    case UploadPhase::kUploading:
      return "uploading";
    case UploadPhase::kCommitting:
      return "committing";
  }
  return "uploading";
}

// ---- uploading ----

struct PendingUpload {
  std::string path;
  std::string hash;
  // Index into the session's files, carried through to the outcome so that a completion finds its
  // file without a search by path.
  std::size_t file_index = 0;
  std::uint64_t offset = 0;
  // Size before compression: the number of bytes read from disk, the X-Chunk-Size value and the
  // amount added to the progress.
  std::uint64_t length = 0;
};

struct UploadedChunk {
  std::string hash;
  std::size_t file_index = 0;
  std::uint64_t length = 0;
};

struct UploadFailure {
  std::string text;
  // Set when an exception ended the task. Such a failure is not reported to the controller as an
  // error.
  bool panicked = false;
  // The bytes on disk no longer match the chunk: the file must be chunked again.
  bool stale = false;
  std::size_t file_index = 0;
};

using UploadOutcome = std::expected<UploadedChunk, UploadFailure>;

// The threads chunk requests block on, one per slot in use. A request takes
// the lowest free lane, so a run touches only as many threads as it ever had
// uploads in flight; each thread keeps its own allocator arena holding the
// freed chunk buffers, so threads started for the configured width but never
// needed would hold memory for nothing.
class UploadLanes {
 public:
  explicit UploadLanes(std::size_t lanes) : pools_(lanes), busy_(lanes, false) {}
  UploadLanes(const UploadLanes&) = delete;
  UploadLanes& operator=(const UploadLanes&) = delete;
  ~UploadLanes() { join(); }

  // A free lane; its thread starts on first use. There are as many lanes as
  // slots can ever be held, so one is always free to a slot holder.
  std::size_t take() {
    // The scan stops at the last lane without testing its flag, trusting the caller to hold a
    // slot. With busy flags {true, false, true} it returns lane 1.
    std::scoped_lock lock(mu_);
    std::size_t lane = 0;
    while (lane + 1 < busy_.size() && busy_[lane])
      ++lane;
    busy_[lane] = true;
    if (!pools_[lane]) {
      pools_[lane] = std::make_unique<asio::thread_pool>(1);
      ++started_;
    }
    return lane;
  }
  // The pool stays, so the next taker of the lane reuses its thread. Call this before releasing
  // the controller slot; otherwise a new slot holder could search while this lane is still marked
  // busy and break the guarantee take() rests on.
  void give_back(std::size_t lane) {
    std::scoped_lock lock(mu_);
    busy_[lane] = false;
  }
  asio::thread_pool::executor_type executor(std::size_t lane) {
    std::scoped_lock lock(mu_);
    return pools_[lane]->get_executor();
  }
  std::uint32_t started() {
    std::scoped_lock lock(mu_);
    return started_;
  }
  // Takes no lock, so it must not run while a task can still call take(). upload_pending_chunks
  // calls it when no task is left running.
  void join() {
    for (auto& pool : pools_) {
      if (pool)
        pool->join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<asio::thread_pool>> pools_;
  std::vector<bool> busy_;
  std::uint32_t started_ = 0;
};

// Held by shared_ptr because a task may still be returning from done.push() when the loop has
// already taken that outcome and finished. The task's own copy keeps the queue alive until then.
struct UploadRun {
  AdaptiveController controller;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> starting{0};  // started, not yet past the gate
  std::atomic<std::uint32_t> peak{0};
  std::mutex in_flight_mu;
  // Guarded by in_flight_mu: tasks add and remove entries while uploading_snapshot copies the
  // list.
  std::vector<UploadSlotEntry> in_flight;
  CompletionQueue<UploadOutcome> done;
  UploadRun(std::uint64_t parallel) : controller(parallel) {}
};

// Sends one chunk and blocks until the reply is in. `length` is the size before compression,
// `body` the compressed bytes. Success takes a 2xx status, a body received without error and a
// body that decodes as the expected reply; the decoded value itself is not used.
CommandResult<void> put_chunk(const ApiClient& api, const std::string& repo_id,
                              const std::string& hash, std::uint64_t length, std::string body) {
  HttpRequest request;
  request.method = "PUT";
  request.url = api.base_url() + "/api/files/" + common::encode_path_segment(repo_id) + "/chunks/" +
                common::encode_path_segment(hash);
  request.headers.push_back({"Content-Type", "application/octet-stream", false});
  request.headers.push_back({"X-Compressed", "true", false});
  request.headers.push_back({"X-Chunk-Size", std::to_string(length), false});
  if (api.token())
    request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  request.body = std::move(body);
  request.total_timeout = kChunkRequestTimeout;
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().full_text()));
  // The status is tested before the body error, so a refusal whose body could not be read is still
  // reported by its status, with empty text.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(
        response->status, response->body_error ? std::string() : utf8_lossy(response->body)));
  }
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  json::JsonResult<ApiDataResponse<records::ChunkUploadResponse>> reply =
      decode_json_text<ApiDataResponse<records::ChunkUploadResponse>>(response->body);
  if (!reply) {
    return std::unexpected(
        CommandError::network_error("error decoding response body: " + reply.error().text()));
  }
  return {};
}

// Everything one chunk needs after it holds its slot; blocking.
UploadOutcome upload_blocking(const PendingUpload& job, int level, const ApiClient& api,
                              const std::string& repo_id, const std::filesystem::path& root) {
  auto fail = [&job](std::string text, bool stale = false) {
    return std::unexpected(UploadFailure{std::move(text), false, stale, job.file_index});
  };
  workspace::WorkspaceResult<std::filesystem::path> target = workspace::safe_join(root, job.path);
  if (!target)
    return fail(fmt::format("rejected by safe_join {}: {}", job.path, target.error().text()));
  common::IoResult<std::vector<std::uint8_t>> bytes =
      storage::read_chunk(*target, job.offset, job.length);
  if (!bytes)
    return fail(fmt::format("Failed to read chunk: {}", bytes.error().detail()));
  // A file changed since it was chunked would otherwise store other bytes
  // under this id, and every later commit naming it would be corrupt.
  if (common::sha256_hex(*bytes) != job.hash) {
    return fail(
        fmt::format(
            "Failed to read chunk: {} changed since it was chunked (the bytes at offset {} no "
            "longer match chunk {}); check in again to read it anew",
            job.path, job.offset, job.hash),
        true);
  }
  auto packed = storage::compress(*bytes, level);
  if (!packed)
    return fail(fmt::format("Compression failed: {}", packed.error().message()));
  // Swapping with an empty temporary releases the memory now, where clear() would keep the
  // capacity. Without the two swaps, each request would hold the raw and the compressed bytes
  // beside its body for as long as it waits on the network.
  std::vector<std::uint8_t>().swap(*bytes);
  std::string body(reinterpret_cast<const char*>(packed->data()), packed->size());
  std::vector<std::uint8_t>().swap(*packed);
  CommandResult<void> sent = put_chunk(api, repo_id, job.hash, job.length, std::move(body));
  if (!sent)
    return fail(fmt::format("Upload failed: {}", sent.error().display_text()));
  return UploadedChunk{job.hash, job.file_index, job.length};
}

// The loop waits for one outcome per started task, so the cancel path and the normal path both end
// in a push. The coroutine is spawned detached and therefore owns copies of its arguments. `lanes`
// can be a reference because its last use comes before the push, and the loop keeps it alive until
// every outcome has been popped.
asio::awaitable<void> upload_chunk(UploadLanes& lanes, std::shared_ptr<UploadRun> run,
                                   PendingUpload job, int level, ApiClient api, std::string repo_id,
                                   std::filesystem::path root, CancelFlag cancel) {
  UploadOutcome outcome;
  bool holds_slot = false;
  try {
    // The flag is read here and not again in this task. A chunk that gets past this point is still
    // sent after a cancel, and its result is recorded.
    if (cancel->load()) {
      run->starting.fetch_sub(1);
      run->done.push(std::unexpected(UploadFailure{std::string(kCancelled)}));
      co_return;
    }
    co_await run->controller.acquire_slot();
    holds_slot = true;
    // Lowered only once acquire_slot has returned. For a moment the task is counted both as
    // starting and as active, which can delay another start; the reverse order would leave it
    // uncounted and let one too many through.
    run->starting.fetch_sub(1);
    std::uint32_t active = run->controller.active();
    std::uint32_t peak = run->peak.load();
    // Raises the peak unless another task has stored a higher one. With peak 3 and active 5, a
    // failed exchange reloads `peak`; if it now reads 6, the loop ends and 6 stays.
    while (active > peak && !run->peak.compare_exchange_weak(peak, active)) {
    }
    {
      std::scoped_lock lock(run->in_flight_mu);
      run->in_flight.push_back({job.path, job.hash, 0, job.length, true});
    }
    const std::size_t lane = lanes.take();
    try {
      // The lambda refers to variables in this coroutine's frame, which stays alive while the
      // coroutine is suspended here.
      outcome = co_await run_on(lanes.executor(lane),
                                [&] { return upload_blocking(job, level, api, repo_id, root); });
    } catch (...) {
      // A throwing job must free its lane too. The outer handler then turns the exception into an
      // outcome.
      lanes.give_back(lane);
      throw;
    }
    lanes.give_back(lane);
  } catch (const std::exception& e) {
    outcome = std::unexpected(UploadFailure{fmt::format("Task panicked: {}", e.what()), true});
  }
  {
    std::scoped_lock lock(run->in_flight_mu);
    std::erase_if(run->in_flight,
                  [&job](const UploadSlotEntry& e) { return e.chunk_hash == job.hash; });
  }
  if (outcome)
    run->bytes.fetch_add(job.length);
  if (holds_slot)
    run->controller.release_slot();
  // Pushed last. Once the loop pops the outcome it takes a snapshot, which should already include
  // these bytes and no longer list this chunk, and then looks for a free slot, which must already
  // have been released.
  run->done.push(std::move(outcome));
}

// Files done and the first unfinished file, kept up to date as ids arrive
// instead of rescanning every chunk list after every completion.
class FileTally {
 public:
  explicit FileTally(const std::vector<records::FileUploadState>& files)
      : missing_(files.size(), 0) {
    // Counts each occurrence of an id that is not stored: for ids {A, B, A} with only B stored,
    // missing is 2. A file with total_chunks 0 is not counted as done.
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const std::string& id : files[i].chunk_hashes) {
        if (!files[i].uploaded_chunks.contains(id))
          ++missing_[i];
      }
      if (files[i].total_chunks > 0 && missing_[i] == 0)
        ++done_;
    }
  }
  // `id` has just been added to file i's uploaded set.
  void uploaded(const records::FileUploadState& file, std::size_t i, const std::string& id) {
    // One upload settles all occurrences of its id in the file. For {A, B, A} with nothing stored,
    // missing starts at 3, A brings it to 1 and B to 0, which adds the file to done_. An id that
    // is not in the list gives n = 0 and changes nothing.
    std::size_t n = static_cast<std::size_t>(
        std::count(file.chunk_hashes.begin(), file.chunk_hashes.end(), id));
    missing_[i] -= std::min(missing_[i], n);
    if (n > 0 && missing_[i] == 0 && file.total_chunks > 0)
      ++done_;
  }
  std::uint64_t done() const { return done_; }
  // first_ only moves forward, which is enough because missing counts never grow; all calls
  // together walk the list once. `files` must be the list the tally was built from. The result is
  // empty when no unfinished file is left.
  std::string current(const std::vector<records::FileUploadState>& files) {
    while (first_ < files.size() && (files[first_].total_chunks == 0 || missing_[first_] == 0))
      ++first_;
    return first_ < files.size() ? files[first_].path : std::string();
  }

 private:
  std::vector<std::size_t> missing_;
  std::uint64_t done_ = 0;
  std::size_t first_ = 0;
};

// Records changes only: counts of 8, 8, 4, 4, 8 are kept as 8, 4, 8. A null `stats` means the
// caller wants no figures.
void note_slots(UploadRunStats* stats, std::uint32_t slots) {
  if (stats != nullptr &&
      (stats->slot_trajectory.empty() || stats->slot_trajectory.back() != slots)) {
    stats->slot_trajectory.push_back(slots);
  }
}

// ---- the phases ----

using PhaseResult = std::expected<void, std::string>;

std::uint64_t chunk_bytes_total(const std::vector<records::FileUploadState>& files) {
  std::uint64_t total = 0;
  for (const records::FileUploadState& file : files) {
    for (std::uint64_t size : file.chunk_sizes)
      total += size;
  }
  return total;
}

// The body of one "exists" query: the ids from `first`, at most a batch.
json::JsonValue chunk_query_body(const std::vector<std::string>& ids, std::size_t first) {
  json::JsonValue::Array batch;
  // With 2,500 ids and `first` at 2000 the bound is min(2500, 3000), so the last batch holds 500.
  for (std::size_t i = first; i < std::min(ids.size(), first + kMaxHashesPerQuery); ++i)
    batch.emplace_back(ids[i]);
  return json::JsonValue::object({{"hashes", json::JsonValue(std::move(batch))}});
}

// Asks the server which chunks it already stores, one batch after the
// other, and counts those as uploaded.
asio::awaitable<PhaseResult> mark_stored_chunks(Runtime& runtime, const ApiClient& api,
                                                const std::string& repo_id,
                                                std::vector<records::FileUploadState>& files,
                                                UploadRunStats* stats) {
  // Repeated ids are kept, so the number of queries follows the number of chunks, not of distinct
  // ids.
  std::vector<std::string> ids;
  for (const records::FileUploadState& file : files)
    ids.insert(ids.end(), file.chunk_hashes.begin(), file.chunk_hashes.end());
  std::unordered_set<std::string> stored;
  const std::string exists_path =
      "/api/files/" + common::encode_path_segment(repo_id) + "/chunks/exists";
  for (std::size_t first = 0; first < ids.size(); first += kMaxHashesPerQuery) {
    json::JsonValue body = chunk_query_body(ids, first);
    // Each reply is awaited before the next batch is built, so `body` outlives the lambda that
    // refers to it.
    CommandResult<ApiDataResponse<records::CheckChunksResponse>> reply =
        co_await runtime.run_blocking([&api, &exists_path, &body] {
          return api.request<ApiDataResponse<records::CheckChunksResponse>>("POST", exists_path,
                                                                            body);
        });
    // Counted before the reply is examined, so a query that failed is included.
    if (stats != nullptr)
      ++stats->chunk_queries;
    if (!reply)
      co_return std::unexpected(
          fmt::format("Failed to check chunks: {}", reply.error().display_text()));
    if (reply->data)
      stored.insert(reply->data->existing.begin(), reply->data->existing.end());
  }
  // Runs only after every batch has been answered. A failed query returns earlier and leaves the
  // uploaded sets as they were.
  for (records::FileUploadState& file : files) {
    for (const std::string& id : file.chunk_hashes) {
      if (stored.contains(id))
        file.uploaded_chunks.insert(id);
    }
  }
  co_return PhaseResult();
}

// Every chunk the server does not have yet, in file order.
std::vector<PendingUpload> pending_uploads(const std::vector<records::FileUploadState>& files) {
  std::vector<PendingUpload> pending;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const records::FileUploadState& file = files[i];
    // The three lists are parallel, with entry j of each describing chunk j. Stopping at the
    // shortest keeps the index inside all of them.
    for (std::size_t j = 0; j < file.chunk_hashes.size() && j < file.chunk_offsets.size() &&
                            j < file.chunk_sizes.size();
         ++j) {
      if (!file.uploaded_chunks.contains(file.chunk_hashes[j])) {
        pending.push_back(
            {file.path, file.chunk_hashes[j], i, file.chunk_offsets[j], file.chunk_sizes[j]});
      }
    }
  }
  return pending;
}

// What the uploading phase carries from one completion to the next. The
// chunk tasks share only `run`; the rest is the phase's own.
struct UploadPhaseState {
  Runtime& runtime;
  const UploadOptions& options;
  const ApiClient& api;
  const std::string& repo_id;
  const std::filesystem::path& local_path;
  UploadSession& session;
  const CancelFlag& cancel;
  UploadRunStats* stats;
  std::shared_ptr<UploadRun> run;
  UploadLanes& lanes;
  FileTally& tally;
  std::vector<PendingUpload> pending;
  std::size_t next = 0;
  // Tasks started whose outcome has not been popped yet, including those still waiting for a slot.
  std::size_t running = 0;
  // Text of the first failure. It is never cleared during the phase: it blocks new starts and
  // becomes the result once the loop has drained.
  std::optional<std::string> failure;
};

// Starts chunk uploads while the controller has a slot for one more; none
// once a request has failed.
void start_chunk_uploads(UploadPhaseState& phase) {
  UploadRun& run = *phase.run;
  // A task that was spawned but has no slot yet is missing from active(), so `starting` fills the
  // gap. With 4 slots, 2 active and 1 starting, one more job starts, and then 2 + 2 = 4 ends the
  // loop. Without it the loop could spawn far more tasks than there are slots, all queueing at the
  // controller.
  while (!phase.failure && phase.next < phase.pending.size() &&
         run.controller.active() + run.starting.load() < run.controller.slots()) {
    // Raised before the spawn because the task may lower it as soon as it exists.
    run.starting.fetch_add(1);
    asio::co_spawn(phase.runtime.executor(),
                   upload_chunk(phase.lanes, phase.run, phase.pending[phase.next++],
                                static_cast<int>(phase.options.compression_level), phase.api,
                                phase.repo_id, phase.local_path, phase.cancel),
                   asio::detached);
    ++phase.running;
  }
}

// The first failure ends the run; the requests still in flight are drained.
// A chunk whose bytes changed sends its file back to chunking next time.
void record_upload_failure(UploadPhaseState& phase, UploadFailure& failure) {
  // A cancelled task sent nothing, so the controller is not told of an error.
  if (failure.text == kCancelled) {
    phase.failure = "Upload cancelled";
    return;
  }
  if (!failure.panicked)
    phase.run->controller.record_error();
  if (failure.stale) {
    records::FileUploadState& file = phase.session.files[failure.file_index];
    forget_chunk_lists(file);
    phase.session.file_stamps.erase(file.path);
  }
  phase.failure = std::move(failure.text);
}

// Records one finished request; true when the run is still going and the
// progress should be reported. Chunks stored while draining still count.
bool record_upload_outcome(UploadPhaseState& phase, UploadOutcome& outcome) {
  if (!outcome) {
    if (!phase.failure)
      record_upload_failure(phase, outcome.error());
    return false;
  }
  records::FileUploadState& file = phase.session.files[outcome->file_index];
  // The tally is told of an id only on its first insertion, because that one call already settles
  // every occurrence in the file.
  if (file.uploaded_chunks.insert(outcome->hash).second)
    phase.tally.uploaded(file, outcome->file_index, outcome->hash);
  if (phase.stats != nullptr)
    ++phase.stats->chunks_uploaded;
  // While draining, the chunk is recorded but the controller is left alone, since no further start
  // depends on it.
  if (phase.failure)
    return false;
  phase.run->controller.record_success(outcome->length);
  note_slots(phase.stats, phase.run->controller.slots());
  return true;
}

// With 40 of 100 bytes done after 2 seconds, speed is 20 bytes per second and the estimate 60 / 20
// = 3 seconds. The zero tests avoid a division by zero, and the min keeps the unsigned subtraction
// from wrapping should `done` exceed the total.
UploadProgressSnapshot uploading_snapshot(UploadPhaseState& phase, std::uint64_t bytes_total,
                                          Clock::time_point start) {
  UploadRun& run = *phase.run;
  const std::vector<records::FileUploadState>& files = phase.session.files;
  const std::uint64_t done = run.bytes.load();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double speed = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  UploadProgressSnapshot snapshot{
      .current_file = phase.tally.current(files),
      .files_done = phase.tally.done(),
      .files_total = files.size(),
      .bytes_done = done,
      .bytes_total = bytes_total,
      .speed = speed,
      .eta_seconds =
          speed > 0 ? static_cast<double>(bytes_total - std::min(done, bytes_total)) / speed : 0,
      .active_uploads = run.controller.active(),
      .concurrency = run.controller.slots(),
      .phase = UploadPhase::kUploading};
  // Locked only for the copy, so tasks are not held up while the other values are worked out.
  std::scoped_lock lock(run.in_flight_mu);
  snapshot.slots = run.in_flight;
  return snapshot;
}

// Sends every pending chunk, as many at once as the adaptive controller
// allows. Requests block a thread each, so the phase brings its own; it
// returns only once every request it started has ended.
asio::awaitable<PhaseResult> upload_pending_chunks(
    Runtime& runtime, const UploadOptions& options, const ApiClient& api,
    const std::string& repo_id, const std::filesystem::path& local_path, UploadSession& session,
    const CancelFlag& cancel, const UploadProgressContext& progress, UploadRunStats* stats,
    std::vector<PendingUpload> pending, std::uint64_t bytes_total, Clock::time_point start) {
  auto run = std::make_shared<UploadRun>(options.parallel_uploads);
  // Chunks that are already on the server count from the start, so a resumed upload does not begin
  // at zero.
  run->bytes.store(uploaded_bytes(session.files));
  // One lane for each slot the controller can ever grant, which take() relies on.
  UploadLanes lanes(run->controller.max_slots());
  FileTally tally(session.files);
  UploadPhaseState phase{runtime, options, api, repo_id, local_path, session,
                         cancel,  stats,   run, lanes,   tally,      std::move(pending)};
  note_slots(stats, run->controller.slots());
  for (;;) {
    start_chunk_uploads(phase);
    // Tested after the attempt to start, because `running` is also zero before the first task.
    // Zero here means that all jobs have ended or that a failure stopped new starts and the last
    // request has been drained.
    if (phase.running == 0)
      break;
    UploadOutcome outcome = co_await run->done.pop();
    --phase.running;
    if (record_upload_outcome(phase, outcome))
      build_upload_progress(progress, uploading_snapshot(phase, bytes_total, start));
  }
  lanes.join();
  if (stats != nullptr) {
    // Taking the maximum lets one stats object span several runs, while the chunk and query counts
    // add up.
    stats->peak_in_flight = std::max(stats->peak_in_flight, run->peak.load());
    stats->upload_threads = std::max(stats->upload_threads, lanes.started());
  }
  if (phase.failure)
    co_return std::unexpected(std::move(*phase.failure));
  co_return PhaseResult();
}

}  // namespace

void build_upload_progress(const UploadProgressContext& context, UploadProgressSnapshot snapshot) {
  if (!context.events)
    return;
  UploadProgress p;
  p.workspace_id = context.workspace_id;
  p.current_file = std::move(snapshot.current_file);
  p.current_file_index = snapshot.files_done;
  p.total_files = snapshot.files_total;
  p.bytes_uploaded = snapshot.bytes_done;
  p.total_bytes = snapshot.bytes_total;
  p.speed_bytes_per_sec = snapshot.speed;
  p.eta_seconds = snapshot.eta_seconds;
  p.phase = std::string(phase_text(snapshot.phase));
  p.active_uploads = snapshot.active_uploads;
  p.current_concurrency = snapshot.concurrency;
  p.slots.reserve(snapshot.slots.size());
  for (UploadSlotEntry& slot : snapshot.slots) {
    p.slots.push_back(
        {std::move(slot.file_name), std::move(slot.chunk_hash), slot.total_bytes, slot.active});
  }
  (void)emit_upload_progress(*context.events, p);
}

asio::awaitable<std::expected<void, std::string>> upload_driver(
    Runtime& runtime, UploadOptions options, ApiClient api, std::string repo_id,
    std::filesystem::path local_path, UploadSession& session, CancelFlag cancel,
    UploadProgressContext progress, UploadRunStats* stats) {
  const Clock::time_point start = Clock::now();
  // Must come before chunking: a changed file loses its chunk lists here, and that is what makes
  // chunk_new_files cut it again.
  co_await runtime.run_blocking([&] {
    forget_changed_files(session, local_path);
    return true;
  });
  if (PhaseResult chunked =
          co_await chunk_new_files(runtime, session, local_path, cancel, progress, start);
      !chunked)
    co_return chunked;
  // Summed after chunking, because a file without chunk lists would add nothing to the total.
  const std::uint64_t bytes_total = chunk_bytes_total(session.files);
  // Catches a cancel that arrived as chunking finished, before any request goes out.
  if (cancel->load())
    co_return std::unexpected(std::string("Upload cancelled"));

  build_upload_progress(progress, {.files_total = session.files.size(),
                                   .bytes_done = uploaded_bytes(session.files),
                                   .bytes_total = bytes_total,
                                   .phase = UploadPhase::kChecking});
  if (PhaseResult checked =
          co_await mark_stored_chunks(runtime, api, repo_id, session.files, stats);
      !checked)
    co_return checked;

  std::vector<PendingUpload> pending = pending_uploads(session.files);
  // The server already has everything, so the run succeeds with "checking" as the last phase
  // reported.
  if (pending.empty())
    co_return PhaseResult();
  co_return co_await upload_pending_chunks(runtime, options, api, repo_id, local_path, session,
                                           cancel, progress, stats, std::move(pending), bytes_total,
                                           start);
}

}  // namespace quarvane::desktop
