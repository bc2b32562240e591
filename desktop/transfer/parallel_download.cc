/*
 * Fetches a list of files over HTTP on a bounded thread pool, streaming each body into a temporary
 * file that is renamed over its target. The coroutine at the end posts one task per item and
 * awaits a completion before it posts beyond the width; a task resolves the path, clears old
 * temporaries, fetches and counts. Within a fetch the HTTP client pushes pieces into BodyWriter,
 * which hands them, decoded if need be, to TempFile, whose destructor removes what was not
 * committed. The workers meet in one RunState: atomics for the counters, one mutex for the lists
 * and another for the idle decoders.
 */
#include "desktop/transfer/parallel_download.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "common/file_attributes.h"
#include "common/file_names.h"
#include "common/log.h"
#include "common/url_encoding.h"
#include "desktop/api/api_error_map.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/download_progress_meter.h"
#include "desktop/transfer/transfer_tasks.h"
#include "json/json.h"
#include "storage/compression.h"
#include "storage/zstd_stream.h"
#include "workspace/safe_join.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // see upload_driver.cc

namespace quarvane::desktop {
namespace {

// The match is exact and case-sensitive: a missing header, "ZSTD" or "zstd, gzip" all give false,
// and the body is then stored as received.
bool is_zstd(const std::string* header) {
  if (header == nullptr)
    return false;
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e))
      return false;
  }
  return *header == "zstd";
}

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A new file beside the target that becomes the target only once complete.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : target_(target) {}
  // Unlinks only a file this object created itself. When open() gave up, temp_ still holds a name
  // that belongs to someone else, and opened_ being false protects that file.
  ~TempFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!committed_ && opened_)
      ::unlink(temp_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool open() {
    // One counter for the whole process, so two workers fetching the same target at once still get
    // different temporary names.
    static std::atomic<std::uint64_t> counter{0};
    // A name taken by a leftover of an earlier process with our id is skipped.
    for (int attempt = 0; attempt < 8; ++attempt) {
      // The temporary sits in the target's own folder because rename() cannot cross file systems.
      temp_ = target_.parent_path() / common::download_temp_name(target_.filename().native(),
                                                                 ::getpid(), counter.fetch_add(1));
      // O_EXCL makes a taken name fail with EEXIST instead of opening the other file, which is
      // what the retry relies on.
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        opened_ = true;
        return true;
      }
      error_ = errno;
      // Another number helps only against a taken name; a missing folder or a denied permission
      // would fail the same way eight times.
      if (error_ != EEXIST)
        return false;
    }
    return false;
  }
  // write() may take fewer bytes than asked, so the loop goes on from where it stopped, and a
  // signal before any byte was taken just repeats the call. A size of 0 succeeds without a system
  // call.
  bool write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        error_ = errno;
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // Forces the bytes to disk, gives the file its final attribute and renames
  // it over the target: it appears complete and read-only in one step.
  bool commit(bool readonly) {
    // The bytes go to disk before the rename; in the other order a power loss could keep the new
    // name and lose the content. close() is checked too, as some file systems report a failed
    // write only there.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      error_ = errno;
      fd_ = -1;
      return false;
    }
    // Forgotten at once, so the destructor does not close a number that another thread may have
    // been given since.
    fd_ = -1;
    if (readonly) {
      if (auto sealed = common::set_readonly(temp_, true); !sealed) {
        error_ = sealed.error().code.value();
        return false;
      }
    }
    // Replacing a file needs write permission on the folder, not on the old file, so a read-only
    // target is replaced as well.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    // Set after the rename alone: on each earlier return the destructor still removes the
    // temporary.
    committed_ = true;
    return true;
  }
  // The errno of the last failed step; it says something only after open, write or commit returned
  // false.
  int error() const { return error_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool opened_ = false;
  bool committed_ = false;
  int error_ = 0;
};

// Receives the body piece by piece, decoding it when it is Zstandard.
class BodyWriter {
 public:
  // Both are borrowed: the file must outlive the writer, and `reused` may be null.
  BodyWriter(TempFile& file, storage::ZstdStream* reused) : file_(file), reused_(reused) {}

  // False means the piece could not be stored, with the reason in failure(). The head comes along
  // with each piece because the encoding is not known until the reply's headers are in.
  bool accept(std::string_view piece, const HttpResponse& head) {
    start(head);
    // Counted before decoding, so received() is the size on the wire and written() the size after
    // decoding. For a plain body the two are equal.
    received_ += piece.size();
    if (!decoder_) {
      written_ += piece.size();
      return write(piece.data(), piece.size());
    }
    // The decoder may call this several times for one piece; a false from here tells it that the
    // file could not take the run.
    auto take = [this](std::span<const std::uint8_t> run) {
      written_ += run.size();
      return write(run.data(), run.size());
    };
    if (decoder_->write({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, take))
      return true;
    return decode_failed();
  }

  // After the transfer: a Zstandard body must end on a frame's end.
  bool finish(const HttpResponse& head) {
    // An empty body may bring no piece at all, so the encoding may still have to be looked up
    // here.
    start(head);
    return !decoder_ || decoder_->finish() || decode_failed();
  }

  std::uint64_t received() const { return received_; }
  std::uint64_t written() const { return written_; }
  const std::optional<CommandError>& failure() const { return failure_; }

 private:
  // Chooses the decoder once, at the first piece or at finish(); later calls return at once, since
  // a second reset would lose the frame being decoded.
  void start(const HttpResponse& head) {
    if (started_)
      return;
    started_ = true;
    if (!is_zstd(head.header("X-Content-Encoding")))
      return;
    if (reused_ != nullptr) {
      // The previous body may have broken off inside a frame, so its state is dropped before this
      // one begins.
      reused_->reset();
      decoder_ = reused_;
    } else {
      decoder_ = &own_.emplace(storage::kDecompressionLimit);
    }
  }
  bool write(const void* data, std::size_t n) {
    if (file_.write(data, n))
      return true;
    failure_ = CommandError::file_error("write failed: " + errno_text(file_.error()));
    return false;
  }
  // The decoder's own failure; a failed write has already said why.
  bool decode_failed() {
    // The decoder also stops when the file write behind it fails. It then has no error of its own,
    // and the failure_ set by write() is kept.
    if (decoder_->error()) {
      failure_ =
          CommandError::server_error("Decompression failed: " + decoder_->error()->message());
    }
    return false;
  }

  TempFile& file_;
  storage::ZstdStream* reused_;
  bool started_ = false;
  // Filled only for a Zstandard body when no decoder was lent, so a plain body does not pay for
  // one.
  std::optional<storage::ZstdStream> own_;
  // Null for a plain body; otherwise points to reused_ or into own_.
  storage::ZstdStream* decoder_ = nullptr;
  std::uint64_t received_ = 0;
  std::uint64_t written_ = 0;
  std::optional<CommandError> failure_;
};

// The error of a non-2xx reply: as the API client maps it for a fetch with a
// revision; the server's `error` text (or "HTTP {}: {}") for one without.
CommandError failed_fetch(const HttpResponse& response, bool with_revision) {
  // A body that broke off is treated as empty rather than read as if it were the server's whole
  // answer.
  std::string body = response.body_error ? std::string() : utf8_lossy(response.body);
  if (with_revision)
    return map_api_error(response.status, body);
  if (auto error = decode_json_text<ApiError>(body))
    return CommandError::server_error(error->error);
  return CommandError::server_error("HTTP " + status_text(response.status) + ": " + body);
}

// A download temporary whose process has ended: left behind by a crash.
// Our own are never stale, nor those of a process still running.
bool is_stale_download_temp(const std::filesystem::path& file) {
  std::optional<std::int64_t> pid = common::download_temp_pid(file.filename().native());
  // Zero and negative ids must not reach kill(), where they address process groups instead of one
  // process.
  if (!pid || *pid <= 0 || *pid == ::getpid())
    return false;
  // Such an id cannot belong to a process, and the cast below would turn it into a different one.
  // 99999999 is under the limit of 2147483647 for a 32-bit pid_t, so it goes on to kill().
  if (*pid > std::numeric_limits<pid_t>::max())
    return true;
  // Signal 0 sends nothing and just asks whether the process exists. Only ESRCH says it is gone;
  // EPERM means it runs under another user, and its file stays.
  return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

// Best effort: a folder that cannot be listed ends the loop quietly, and a file that cannot be
// removed costs a warning, so neither stops the download.
void remove_stale_download_temps(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_error;
    // is_regular_file() follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error) ||
        !is_stale_download_temp(it->path())) {
      continue;
    }
    std::error_code removed;
    std::filesystem::remove(it->path(), removed);
    if (removed) {
      log::warn(kFilesLogTarget,
                fmt::format("parallel_download: cannot remove the unfinished download "
                            "{}: {}",
                            it->path().string(), removed.message()));
    } else {
      log::info(kFilesLogTarget,
                fmt::format("parallel_download: removed the unfinished download {}",
                            it->path().string()));
    }
  }
}

// What one run shares between the coroutine and its workers. The plain fields at the top are set
// before the first task is posted and only read afterwards.
struct RunState {
  std::shared_ptr<EventSink> events;
  std::string workspace_id;
  std::uint64_t n = 0;
  std::uint64_t hint = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> network{0};
  std::atomic<std::uint64_t> written{0};
  std::unique_ptr<DownloadProgressMeter> meter;
  // Guards errors, paths and swept_folders.
  std::mutex lists_mu;
  std::vector<std::string> errors;
  std::set<std::string> paths;
  std::set<std::filesystem::path> swept_folders;  // under lists_mu
  // Decoders between files, at most one per worker: a decoder's memory made
  // and given back for each small file cost more than its decoding.
  std::mutex decoders_mu;
  std::vector<std::unique_ptr<storage::ZstdStream>> spare_decoders;

  // Takes the decoder returned last, or makes one when none is idle. It may still hold the state
  // of a broken body; BodyWriter resets it before use.
  std::unique_ptr<storage::ZstdStream> take_decoder() {
    std::scoped_lock lock(decoders_mu);
    if (spare_decoders.empty())
      return std::make_unique<storage::ZstdStream>(storage::kDecompressionLimit);
    std::unique_ptr<storage::ZstdStream> decoder = std::move(spare_decoders.back());
    spare_decoders.pop_back();
    return decoder;
  }
  void give_back(std::unique_ptr<storage::ZstdStream> decoder) {
    std::scoped_lock lock(decoders_mu);
    spare_decoders.push_back(std::move(decoder));
  }

  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  }
  void emit(std::string current, std::uint64_t index, double speed_value, double eta,
            std::string phase) {
    if (!events)
      return;
    DownloadProgress p;
    p.workspace_id = workspace_id;
    p.current_file = std::move(current);
    p.current_file_index = index;
    p.total_files = n;
    // A hint is compared with bytes on disk, so progress then counts decoded bytes; without one it
    // counts what came over the network.
    p.bytes_downloaded = hint != 0 ? written.load() : network.load();
    p.total_bytes = hint;
    p.speed_bytes_per_sec = speed_value;
    p.eta_seconds = eta;
    p.phase = std::move(phase);
    (void)emit_download_progress(*events, p);
  }
  void fail(std::string line) {
    log::warn(kFilesLogTarget, "parallel_download: " + line);
    std::scoped_lock lock(lists_mu);
    errors.push_back(std::move(line));
  }
  // Once per folder and run, before the first download into it.
  void sweep(const std::filesystem::path& folder) {
    {
      std::scoped_lock lock(lists_mu);
      // The first worker to insert the folder sweeps it, outside the lock. Others do not wait and
      // may already be downloading there; their temporaries carry our own process id and are
      // skipped.
      if (!swept_folders.insert(folder).second)
        return;
    }
    remove_stale_download_temps(folder);
  }
  void progress(const std::string& path, std::uint64_t done) {
    // Other workers may add to the counters between these reads, so the byte totals can already
    // include files numbered after `done`.
    std::optional<DownloadProgressMeter::Report> report =
        meter->file_written(elapsed_ms(), done, network.load(), written.load());
    if (report)
      emit(path, done, report->speed_bytes_per_sec, report->eta_seconds, "downloading");
  }
};

void download_one(RunState& run, const DownloadItem& item, const ApiClient& client,
                  const std::string& repo_id, const std::filesystem::path& root,
                  const CancelFlag& cancel, bool set_readonly) {
  // A file skipped by cancellation leaves no error line, as the run as a whole then reports the
  // cancellation.
  if (cancel->load())
    return;
  // The target is resolved before anything is fetched, so a path the
  // workspace refuses never costs a download.
  workspace::WorkspaceResult<std::filesystem::path> target = workspace::safe_join(root, item.path);
  if (!target)
    return run.fail(fmt::format("{}: rejected by safe_join: {}", item.path,
                                CommandError::invalid_path(target.error().text()).display_text()));
  std::error_code ec;
  if (target->has_parent_path()) {
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec)
      return run.fail(fmt::format("{}: mkdir failed: {}", item.path, ec.message()));
    // Comes after the folder is made, since it has to exist to be listed.
    run.sweep(target->parent_path());
  }
  std::unique_ptr<storage::ZstdStream> decoder = run.take_decoder();
  CommandResult<FetchedBytes> fetched = fetch_content_to_file(
      client, repo_id, item.path, item.revision, *target, set_readonly, decoder.get());
  // Returned before the result is looked at, so a failed file gives its decoder back too.
  run.give_back(std::move(decoder));
  if (!fetched) {
    const CommandError& e = fetched.error();
    // A local file error is listed by its bare message, which already reads "write failed: ...";
    // other kinds are listed with their display text.
    if (e.kind() == CommandError::Kind::kFileError) {
      return run.fail(fmt::format("{}: {}", item.path, e.message()));
    }
    log::warn(kFilesLogTarget,
              fmt::format("parallel_download: Skipping {}: {}", item.path, e.display_text()));
    std::scoped_lock lock(run.lists_mu);
    run.errors.push_back(fmt::format("{}: {}", item.path, e.display_text()));
    return;
  }
  run.network.fetch_add(fetched->received);
  run.written.fetch_add(fetched->written);
  // fetch_add returns the old value, so the first file gets 1 and no two files share a number.
  // Numbers follow the order of finishing, not of the list.
  const std::uint64_t done = run.files.fetch_add(1) + 1;
  {
    std::scoped_lock lock(run.lists_mu);
    run.paths.insert(item.path);
  }
  run.progress(item.path, done);
}

// Gives ["a", "b"] for two lines and [] for none; a sixth line and later ones are left out to keep
// the log record short.
std::string first_five(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size() && i < 5; ++i) {
    if (i > 0)
      out += ", ";
    out += "\"" + errors[i] + "\"";
  }
  return out + "]";
}

}  // namespace

CommandResult<FetchedBytes> fetch_content_to_file(const ApiClient& client, std::string_view repo_id,
                                                  std::string_view path,
                                                  std::optional<std::int32_t> revision,
                                                  const std::filesystem::path& target,
                                                  bool readonly, storage::ZstdStream* decoder) {
  HttpRequest request;
  // The path is one query value, so its separators are encoded too: "Content/Big #1.uasset"
  // becomes Content%2FBig%20%231.uasset. A bare # would end the query there.
  request.url = client.base_url() + "/api/files/" + common::encode_path_segment(repo_id) +
                "/content?path=" + common::percent_encode(path);
  if (revision)
    request.url += "&revision=" + std::to_string(*revision);
  request.headers.push_back({"X-Accept-Compression", "zstd", false});
  if (client.token())
    request.headers.push_back({"Authorization", "Bearer " + *client.token(), true});
  // A multi-GiB file on a slow link outlasts any fixed limit; only a stalled
  // body ends the download.
  request.total_timeout = std::chrono::seconds(0);
  request.stall_timeout = kDownloadStallTimeout;

  // Opened before the request, so a folder that cannot be written to costs no transfer. From here
  // on an early return removes the temporary through the destructor.
  TempFile file(target);
  if (!file.open())
    return std::unexpected(CommandError::file_error("write failed: " + errno_text(file.error())));
  BodyWriter writer(file, decoder);
  request.body_sink = [&writer](std::string_view piece, const HttpResponse& head) {
    return writer.accept(piece, head);
  };
  std::expected<HttpResponse, HttpError> response = client.http().send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().full_text()));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(failed_fetch(*response, revision.has_value()));
  // Checked before body_error, so that a full disk or a bad frame is reported as such and not as a
  // network error.
  if (writer.failure())
    return std::unexpected(*writer.failure());
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->full_text()));
  // A body that ends inside a frame shows no error until here, so this has to pass before the
  // commit.
  if (!writer.finish(*response))
    return std::unexpected(*writer.failure());
  if (!file.commit(readonly))
    return std::unexpected(CommandError::file_error("write failed: " + errno_text(file.error())));
  return FetchedBytes{writer.received(), writer.written()};
}

asio::awaitable<CommandResult<DownloadSummary>> parallel_download(
    std::vector<DownloadItem> items, ApiClient client, std::string repo_id,
    std::string workspace_root, std::shared_ptr<EventSink> events, std::string workspace_id,
    CancelFlag cancel, std::uint64_t total_bytes_hint, bool set_readonly, DownloadOptions options) {
  if (items.empty())
    co_return DownloadSummary{};
  // Clamped to 1 through 16: a requested 0 gives 1, 4 stays 4 and 64 gives 16.
  const std::size_t width =
      std::max<std::size_t>(1, std::min(options.concurrency, kDownloadConcurrency));
  log::info(kFilesLogTarget, fmt::format("parallel_download: {} files, concurrency={}",
                                         items.size(), kDownloadConcurrency));
  auto run = std::make_shared<RunState>();
  run->events = std::move(events);
  run->workspace_id = std::move(workspace_id);
  run->n = items.size();
  run->hint = total_bytes_hint;
  run->meter = std::make_unique<DownloadProgressMeter>(run->n, run->hint);
  run->emit("", 0, 0, 0, "downloading");

  const std::filesystem::path root(workspace_root);
  asio::thread_pool pool(width);
  CompletionQueue<bool> done;
  std::size_t next = 0;
  std::size_t running = 0;
  // Keeps up to `width` tasks posted. With 40 items and a width of 16, 16 start at once, each
  // completion lets one more in, and after the 40th the loop only drains what is running.
  while (next < items.size() || running > 0) {
    while (next < items.size() && running < width) {
      const DownloadItem* item = &items[next++];
      ++running;
      // The task refers to locals of this coroutine, which stay alive until the join below. `item`
      // is copied because the loop variable changes with the next post.
      asio::post(pool, [&, item] {
        try {
          download_one(*run, *item, client, repo_id, root, cancel, set_readonly);
        } catch (const std::exception& e) {
          // An exception leaving the task would end the process, so it becomes an error line like
          // other failures.
          run->fail(fmt::format("{}: {}", item->path, e.what()));
        }
        // Outside the try block, so a failed task is counted too; without its push the loop would
        // wait forever.
        done.push(true);
      });
    }
    (void)co_await done.pop();
    --running;
  }
  // The last task may still be returning from its push, so its thread is joined before the locals
  // it refers to go away.
  pool.join();

  // Looked at after the last task, so a flag set late still makes the run cancelled, even with all
  // files written. No "done" event goes out then.
  if (cancel->load()) {
    log::info(kFilesLogTarget, "parallel_download: Cancelled by user");
    co_return std::unexpected(CommandError::operation_cancelled("Download cancelled"));
  }
  DownloadSummary summary;
  summary.downloaded = run->files.load();
  summary.network_bytes = run->network.load();
  summary.written_bytes = run->written.load();
  {
    std::scoped_lock lock(run->lists_mu);
    summary.errors = run->errors;
    summary.downloaded_paths = run->paths;
  }
  if (!summary.errors.empty()) {
    log::warn(kFilesLogTarget, fmt::format("parallel_download: {} error(s) - first 5: {}",
                                           summary.errors.size(), first_five(summary.errors)));
  }
  // Carries the full item count as its index, also when some files failed.
  run->emit("", run->n, 0, 0, "done");
  log::info(
      kFilesLogTarget,
      fmt::format(
          "parallel_download: {}/{} files downloaded ({} network bytes, {} written, {} errors)",
          summary.downloaded, run->n, summary.network_bytes, summary.written_bytes,
          summary.errors.size()));
  co_return summary;
}

}  // namespace quarvane::desktop
