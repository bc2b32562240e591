/*
 * Downloads manifest files into temporaries beside their targets and checks size and SHA-256
 * before a rename makes them visible. fetch_into_temp does the streaming for both kinds; large
 * bodies are hashed and written by a BackgroundWriter thread. An editor binary is forced to disk
 * and renamed at once, while a build file is returned as an open temporary for PendingRenames,
 * which flushes a batch in parallel and then renames it in order. The order verify, flush, rename
 * must be kept. TempFile owns each temporary and removes it unless it was placed.
 */
#include "desktop/builds/verified_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/hex.h"
#include "common/sha256.h"
#include "common/url_encoding.h"
#include "desktop/core/command_helpers.h"
#include "desktop/unreal/unreal_project.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

// How much of a large file is written before its writing to the disk is
// started.
constexpr std::uint64_t kWritebackStep = 8u << 20;
// A batch of files forced to disk together: enough small files that their
// flushes are shared, few enough bytes that a large file is placed soon
// after it arrived.
constexpr std::size_t kPendingFiles = 256;
constexpr std::uint64_t kPendingBytes = 64u << 20;
// An upper bound: flush_together starts no more threads than it has files.
constexpr std::size_t kFlushThreads = 16;
// Files from this size on are hashed and written beside their receiving.
constexpr std::uint64_t kBackgroundFrom = 4u << 20;

// What differs between a build file and an editor binary, so that fetch_into_temp can serve both.
// Both callbacks may be empty.
struct DownloadPlan {
  std::string url;
  // Must lie in the target's folder: a rename works only within one file system.
  fs::path temp;
  std::string too_many_prefix;  // "Build file" or "Editor binary"
  bool hash_ignores_case = false;
  std::function<bool()> cancelled;  // build files only
  std::function<void(std::uint64_t received)> on_bytes;
};

std::string system_text(int err) {
  return std::generic_category().message(err);
}

// The fallback covers a target without a file name or one whose name is not valid UTF-8, so the
// temporary's name can be built from it.
std::string name_or(const fs::path& dest, const char* fallback) {
  std::string name = dest.filename().string();
  return name.empty() || !is_valid_utf8(name) ? fallback : name;
}

// `computed` is lower-case hex. With `ignore_case`, "AB12" in a manifest matches "ab12"; without
// it, the manifest must be lower case as well.
bool same_hash(std::string_view computed, std::string_view expected, bool ignore_case) {
  if (!ignore_case)
    return computed == expected;
  return std::ranges::equal(computed, expected, [](char a, char b) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    return lower(a) == lower(b);
  });
}

// Hashes and writes a large body on a thread of its own, so the digest and
// the copy into the file run beside the receiving and decrypting of the
// next pieces instead of after them. Pieces are copied into a few blocks;
// the receiver waits only when all of them are queued.
class BackgroundWriter {
 public:
  // The thread uses both references until finish() has joined it, so the caller must not touch the
  // file or the digest before that.
  BackgroundWriter(TempFile& temp, common::Sha256& digest)
      : temp_(temp), digest_(digest), thread_([this] { run(); }) {}
  // Covers the paths that leave without calling finish(): destroying a thread that is still
  // joinable would end the process.
  ~BackgroundWriter() { (void)finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a copy of `piece`: the error number of a write that failed
  // before, or 0.
  int add(std::string_view piece) {
    while (!piece.empty()) {
      // A string that was handed over leaves `current_` without a block's capacity, which is how
      // the need for a new block is recognised. This may wait for the writer.
      if (current_.capacity() < kBlock)
        current_ = take_free_block();
      // A piece may span blocks: 2.5 MiB arriving at an empty block hands over two full ones and
      // leaves half a block for the next call.
      const std::size_t n = std::min(piece.size(), kBlock - current_.size());
      current_.append(piece.substr(0, n));
      piece.remove_prefix(n);
      if (current_.size() == kBlock)
        hand_over();
    }
    // The pieces of this call may not be written yet, so a 0 here is no final answer; finish()
    // gives that.
    std::scoped_lock lock(mu_);
    return error_;
  }
  // Waits until everything queued is hashed and written and ends the
  // thread: 0 or the error number of the write that failed.
  int finish() {
    // A second call, such as the destructor's after an explicit finish(), returns the stored
    // result. The thread is gone by then, so no lock is needed.
    if (!thread_.joinable())
      return error_;
    // The last block is usually not full and would otherwise never reach the file or the digest.
    if (!current_.empty())
      hand_over();
    {
      std::scoped_lock lock(mu_);
      // Set after the last hand-over. The thread looks at the queue before it ends, so blocks
      // still queued are written first.
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = 1u << 20;
  // Bounds the memory at 4 MiB per download, the block being filled included.
  static constexpr std::size_t kBlocks = 4;

  std::string take_free_block() {
    std::unique_lock lock(mu_);
    // Blocks are made on demand, so a writer that keeps up with the network needs fewer than the
    // limit.
    if (free_.empty() && made_ < kBlocks) {
      ++made_;
      std::string block;
      block.reserve(kBlock);
      return block;
    }
    // This is the brake: a disk slower than the network makes the receiver wait here until a block
    // has been written.
    changed_.wait(lock, [&] { return !free_.empty(); });
    std::string block = std::move(free_.back());
    free_.pop_back();
    return block;
  }
  void hand_over() {
    {
      std::scoped_lock lock(mu_);
      full_.push_back(std::exchange(current_, {}));
    }
    changed_.notify_all();
  }
  // The only consumer of the queue. Blocks are taken first in, first out, which both the digest
  // and the file depend on.
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !full_.empty(); });
      // Reached with an empty queue only once `stop_` is set.
      if (full_.empty())
        return;
      std::string block = std::move(full_.front());
      full_.pop_front();
      const bool failed = error_ != 0;
      // Hashing and writing run without the lock, so the receiver can queue or fetch blocks in the
      // meantime.
      lock.unlock();
      int err = 0;
      // After a failed write the remaining blocks are dropped but still returned to the free list;
      // otherwise the receiver could wait for one for ever.
      if (!failed) {
        digest_.update({reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
        err = temp_.write_all(block);
      }
      // Clearing keeps the capacity, so the block can be filled again without a new allocation.
      block.clear();
      lock.lock();
      // Keeps the first error, which names the cause.
      if (err != 0 && error_ == 0)
        error_ = err;
      free_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  TempFile& temp_;
  common::Sha256& digest_;
  std::string current_;  // the receiver's
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> free_;
  std::size_t made_ = 0;
  int error_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is built
};

// Streams the body into `temp` and checks it against the entry. On success
// the temporary is whole, verified and still open; its writing to the disk
// has been started, not awaited. On failure it may exist and is the
// caller's to remove (dropping it does).
CommandResult<void> fetch_into_temp(const ApiClient& api, const records::ManifestFile& entry,
                                    const DownloadPlan& plan, const BuildsServices& services,
                                    TempFile& temp) {
  if (!api.token())
    return std::unexpected(CommandError::not_authenticated());
  // A negative manifest size counts as 0, so the first byte received is already too much.
  const std::uint64_t expected = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
  common::Sha256 digest;
  std::uint64_t received = 0;
  // Set by the sinks, which can only answer false to stop the transfer; the reason is kept here.
  std::optional<CommandError> failure;
  // Below a block the hand-over would cost more than it saves.
  std::optional<BackgroundWriter> writer;
  const bool in_background = expected >= kBackgroundFrom;
  HttpRequest request;
  request.url = plan.url;
  request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  // The total limit is 24 hours, long enough for a slow large file; a silent connection is ended
  // by the stall limit.
  request.total_timeout = std::chrono::seconds(86400);
  request.stall_timeout = services.stall_limit;
  request.head_sink = [&](const HttpResponse& head) {
    if (head.status < 200 || head.status > 299)
      return true;  // answered below by its status
    // Created only once a success status has arrived, so a refused request leaves no file. Whether
    // the temporary is open later tells a failure before the body from one within it.
    CommandResult<void> created = temp.create(plan.temp);
    if (!created) {
      failure = std::move(created.error());
      return false;
    }
    return true;
  };
  request.body_sink = [&](std::string_view piece, const HttpResponse&) {
    // Checked once per piece, so a cancel is noticed when the next data arrives.
    if (plan.cancelled && plan.cancelled()) {
      failure = CommandError::server_error("Download cancelled by user");
      return false;
    }
    received += piece.size();
    // Tested before the piece is written, so the temporary never grows beyond the manifest size.
    // With 10 bytes expected, pieces of 6 and 6 stop at the second, reporting 12 > 10. A body that
    // is too short is caught by the digest.
    if (received > expected) {
      failure = CommandError::server_error(
          plan.too_many_prefix + " " + entry.path + " exceeds its manifest size (" +
          std::to_string(received) + " > " + std::to_string(expected) + " bytes)");
      return false;
    }
    int err = 0;
    if (in_background) {
      // The thread starts with the first piece, so a request that fails earlier costs none.
      if (!writer)
        writer.emplace(temp, digest);
      err = writer->add(piece);
    } else {
      digest.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
      err = temp.write_all(piece);
    }
    if (err != 0) {
      failure = CommandError::file_error("write " + path_text(plan.temp) + ": " + system_text(err));
      return false;
    }
    // In the background case these bytes are received and queued, not necessarily written.
    if (plan.on_bytes)
      plan.on_bytes(received);
    return true;
  };
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  // Must come before the digest is finished and before any return that drops the temporary, as the
  // thread uses both. A write error that add() had not seen yet surfaces here.
  if (writer) {
    if (int err = writer->finish(); err != 0 && !failure)
      failure = CommandError::file_error("write " + path_text(plan.temp) + ": " + system_text(err));
  }
  // Before the transport's result: a sink that stopped the transfer knows the real reason, which
  // the transport's own error would hide.
  if (failure)
    return std::unexpected(std::move(*failure));
  auto body_failure = [&](const HttpError& error) {
    // The transport names the stall limit's end "operation timed out".
    if (error.kind == HttpError::Kind::kTimeout ||
        std::ranges::find(error.causes, "operation timed out") != error.causes.end())
      return CommandError::network_error("download stalled (no data for 120s): " + entry.path);
    return CommandError::network_error("download " + entry.path + ": " + error.full_text());
  };
  if (!response) {
    // No temporary means that no success status arrived, so the error is reported as that of the
    // request and not of the file's body.
    if (!temp.is_open())
      return std::unexpected(CommandError::network_error(response.error().full_text()));
    return std::unexpected(body_failure(response.error()));
  }
  if (response->status < 200 || response->status > 299) {
    std::string_view reason = http_reason_phrase(response->status);
    return std::unexpected(CommandError::server_error("HTTP " + std::to_string(response->status) +
                                                      (reason.empty() ? "" : " ") +
                                                      std::string(reason)));
  }
  if (response->body_error)
    return std::unexpected(body_failure(*response->body_error));
  // The caller expects an open file after success, even if none was created through the head.
  if (!temp.is_open()) {
    if (CommandResult<void> created = temp.create(plan.temp); !created)
      return std::unexpected(std::move(created.error()));
  }
  temp.start_writeback();
  common::Sha256Digest bytes = digest.finish();
  std::string computed = common::to_hex(bytes);
  if (!same_hash(computed, entry.hash, plan.hash_ignores_case)) {
    return std::unexpected(CommandError::server_error("Integrity check failed for " + entry.path +
                                                      ": expected " + entry.hash + ", got " +
                                                      computed));
  }
  return {};
}

// Fetched, forced to disk and renamed into place at once.
CommandResult<void> verified_file_download(const ApiClient& api, const records::ManifestFile& entry,
                                           const fs::path& dest, const DownloadPlan& plan,
                                           const BuildsServices& services) {
  TempFile temp;
  if (CommandResult<void> fetched = fetch_into_temp(api, entry, plan, services, temp); !fetched)
    return fetched;
  // On disk before the rename, so that a crash cannot leave the final name on a file whose content
  // was never stored.
  if (int err = temp.flush_and_close(); err != 0)
    return std::unexpected(
        CommandError::file_error("flush " + path_text(plan.temp) + ": " + system_text(err)));
  if (std::error_code error = services.mover->rename(plan.temp, dest); error)
    return std::unexpected(
        CommandError::file_error("finalize " + path_text(dest) + ": " + error.message()));
  // Called after the rename has succeeded. The earlier returns leave the temporary to its
  // destructor, which removes it.
  temp.placed();
  return {};
}

// Forces the temporaries to disk from several threads at once, so their
// journal commits and device flushes are shared: the error number of each
// (0 when it is on disk).
std::vector<int> flush_together(std::vector<FetchedBuildFile>& files) {
  // One slot per file. Each thread writes only the slots of the files it took, so the vector needs
  // no lock.
  std::vector<int> errors(files.size(), 0);
  const std::size_t threads = std::min(files.size(), kFlushThreads);
  // For one file or none, starting a thread would gain nothing.
  if (threads <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i)
      errors[i] = files[i].temp.flush_and_close();
    return errors;
  }
  std::atomic<std::size_t> next{0};
  {
    // The inner scope ends with the workers joined, so every slot is filled before `errors` is
    // returned.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // The shared counter hands each index to exactly one thread, and a thread held up by a
        // large file does not delay the others.
        for (std::size_t i = next++; i < files.size(); i = next++)
          errors[i] = files[i].temp.flush_and_close();
      });
    }
  }
  return errors;
}

}  // namespace

// Returns a verified temporary that is neither flushed nor renamed; PendingRenames does both. The
// folder of `dest` must exist already.
CommandResult<FetchedBuildFile> download_build_file(const ApiClient& api, std::int64_t repo_id,
                                                    std::int64_t build_id,
                                                    const records::ManifestFile& entry,
                                                    const fs::path& dest,
                                                    const BuildFileWatch& watch,
                                                    const BuildsServices& services) {
  // The sinks notice a cancel only when data arrives; this check saves the request when the cancel
  // came before.
  if (watch.cancelled && watch.cancelled())
    return std::unexpected(CommandError::server_error("Download cancelled by user"));
  DownloadPlan plan;
  plan.url = api.base_url() + "/api/builds/" + std::to_string(repo_id) + "/" +
             std::to_string(build_id) + "/file?path=" + common::percent_encode(entry.path);
  // The process id keeps two running programs apart. Within one process the name depends on the
  // target alone, so one target must not be downloaded twice at the same time.
  plan.temp =
      dest.parent_path() / (name_or(dest, "build") + ".qvpart." + std::to_string(::getpid()));
  plan.too_many_prefix = "Build file";
  plan.cancelled = watch.cancelled;
  std::uint64_t got = 0;
  // Also remembers the last count, which PendingRenames adds up to decide when a batch is full.
  plan.on_bytes = [&](std::uint64_t received) {
    got = received;
    if (watch.on_bytes)
      watch.on_bytes(received);
  };
  FetchedBuildFile fetched;
  if (CommandResult<void> done = fetch_into_temp(api, entry, plan, services, fetched.temp); !done)
    return std::unexpected(std::move(done.error()));
  fetched.received = got;
  fetched.dest = dest;
  return fetched;
}

// Carries one binary all the way to its place, making the target's folder first. Unlike a build
// file, it is requested by its hash and not by its path.
CommandResult<void> download_binaries_file(const ApiClient& api, std::int64_t repo_id,
                                           const records::ManifestFile& entry, const fs::path& dest,
                                           const BuildsServices& services) {
  std::error_code error;
  if (dest.has_parent_path()) {
    fs::create_directories(dest.parent_path(), error);
    if (error)
      return std::unexpected(CommandError::file_error(
          "create dir " + path_text(dest.parent_path()) + ": " + error.message()));
  }
  DownloadPlan plan;
  plan.url =
      api.base_url() + "/api/binaries/" + std::to_string(repo_id) + "/file?hash=" + entry.hash;
  // Each download takes a number of its own, so several of the same target at once do not write
  // into one temporary.
  std::uint64_t seq = services.download_sequence->fetch_add(1);
  plan.temp = dest.parent_path() / (name_or(dest, "binary") + ".qvpart." +
                                    std::to_string(::getpid()) + "." + std::to_string(seq));
  plan.too_many_prefix = "Editor binary";
  plan.hash_ignores_case = true;
  return verified_file_download(api, entry, dest, plan, services);
}

// Closes and removes whatever is still owned. This is the cleanup of each failure path, which is
// why the functions above simply return.
TempFile::~TempFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

// Empties the source's descriptor and path, so its destructor neither closes nor removes the file
// that now belongs here.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      written_(other.written_),
      writeback_from_(other.writeback_from_) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // Takes over the file held so far, which is closed and removed at the end of this block.
    TempFile dropped(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    written_ = other.written_;
    writeback_from_ = other.writeback_from_;
  }
  return *this;
}

// Expects that no file is held, since the descriptor is overwritten without being closed. A
// leftover of the same name is emptied and reused.
CommandResult<void> TempFile::create(const fs::path& path) {
  fd_ = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd_ < 0)
    return std::unexpected(
        CommandError::file_error("create " + path_text(path) + ": " + system_text(errno)));
  // Stored only after the open succeeded, so a failed create leaves nothing for the destructor to
  // remove.
  path_ = path;
  return {};
}

// Returns 0 or the error number. write() may accept only part of the bytes, so the loop goes on
// with the rest.
int TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  // A large file goes to the disk while it arrives rather than all at the
  // force before its rename.
  if (written_ - writeback_from_ >= kWritebackStep)
    start_writeback();
  return 0;
}

void TempFile::start_writeback() {
#ifdef __linux__
  if (fd_ >= 0 && written_ > writeback_from_) {
    // Only a hint: the force to disk before the rename is what counts.
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                            static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
  }
#endif
  // Moved forward on all platforms, so the step in write_all is measured from here even where the
  // hint does nothing.
  writeback_from_ = written_;
}

// Closes even if the sync failed and reports the first error. The path is kept, so the file is
// still removed unless it gets placed.
int TempFile::flush_and_close() {
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && err == 0)
    err = errno;
  fd_ = -1;
  return err;
}

// Takes ownership of the temporary and does not flush by itself; the caller asks full() and then
// calls place_all().
void PendingRenames::add(FetchedBuildFile file) {
  bytes_ += file.received;
  files_.push_back(std::move(file));
}

// Either limit is enough: 256 tiny files fill a batch, and so does a single file of 70 MiB.
bool PendingRenames::full() const {
  return files_.size() >= kPendingFiles || bytes_ >= kPendingBytes;
}

CommandResult<void> PendingRenames::place_all() {
  // Moved into a local, so the batch is empty for the next files whatever happens. On an early
  // return the temporaries not yet renamed are removed with this vector, while files already
  // placed stay.
  std::vector<FetchedBuildFile> files = std::exchange(files_, {});
  bytes_ = 0;
  // All files are flushed before the first rename, and the renames then follow in the order the
  // files were added.
  const std::vector<int> errors = flush_together(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    FetchedBuildFile& file = files[i];
    if (errors[i] != 0)
      return std::unexpected(CommandError::file_error("flush " + path_text(file.temp.path()) +
                                                      ": " + system_text(errors[i])));
    if (std::error_code error = mover_->rename(file.temp.path(), file.dest); error)
      return std::unexpected(
          CommandError::file_error("finalize " + path_text(file.dest) + ": " + error.message()));
    file.temp.placed();
  }
  return {};
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    // An unlisted status has no phrase, and the error text is then just the number, such as "HTTP
    // 418".
    default:
      return "";
  }
}

}  // namespace quarvane::desktop
