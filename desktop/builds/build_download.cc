#include "desktop/builds/build_download.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "desktop/builds/made_folders.h"
#include "desktop/builds/verified_download.h"
#include "desktop/unreal/file_digest.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/workspace/workspace_commands.h"
#include "json/json.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kPackagedConfigs = {"DebugGame", "Development",
                                                              "Shipping"};

// Clears the one-download flag however the command ends.
class RunningFlag {
 public:
  explicit RunningFlag(CancelFlag flag) : flag_(std::move(flag)) {}
  ~RunningFlag() { flag_->store(false); }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  CancelFlag flag_;
};

CommandResult<std::vector<records::ManifestFile>> manifest_files(const json::JsonValue& manifest) {
  const json::JsonValue* files = manifest.find("files");
  json::JsonResult<std::vector<records::ManifestFile>> decoded =
      json::decode_json<std::vector<records::ManifestFile>>(files ? json::to_json(*files)
                                                                  : std::string("null"));
  if (!decoded)
    return std::unexpected(
        CommandError::server_error("Invalid build manifest: " + decoded.error().text()));
  if (decoded->empty())
    return std::unexpected(CommandError::server_error("Build manifest has no files"));
  return std::move(*decoded);
}

// Whether `target` already holds the entry: same length and, byte for byte,
// the same hash text. Any failure means it is fetched.
bool already_present(const fs::path& target, const records::ManifestFile& entry,
                     std::uint64_t expected) {
  std::error_code error;
  if (!fs::is_regular_file(target, error) || fs::file_size(target, error) != expected || error)
    return false;
  CommandResult<FileDigest> digest = sha256_file_blocking(target);
  return digest && digest->sha256 == entry.hash;
}

struct DownloadJob {
  ApiClient api;
  std::int64_t repo_id = 0;
  std::int64_t build_id = 0;
  fs::path root;
  CancelFlag cancel;
  MadeFolders* made = nullptr;  // the folders the download made
};

// A small file costs a request's round trip more than its transfer, and one
// stream leaves the processors idle while it waits; several files in flight
// at once hide those waits and spread the decrypting, hashing and writing.
// Large files have streams of their own, started at once, so they arrive
// while the many small files before them in the manifest are fetched.
constexpr std::size_t kSmallStreams = 4;
constexpr std::size_t kLargeStreams = 3;
constexpr std::uint64_t kLargeFrom = 4u << 20;
// Files handed out and not yet taken in, for each kind: enough that a
// stream never waits for the files before it to be taken in, few enough
// that the open temporaries stay few.
constexpr std::size_t kSmallAhead = 64;
constexpr std::size_t kLargeAhead = 2 * kLargeStreams;
// A build of a few files is fetched one at a time: there is no wait worth
// hiding and its requests stay in manifest order.
constexpr std::size_t kParallelFrom = 16;
constexpr std::uint64_t kProgressStep = 8u << 20;

// A file fetched and verified, or none when the one in place already
// matches.
using FetchResult = CommandResult<std::optional<FetchedBuildFile>>;

// Threads fetching the files handed to them, in the order they were handed
// out. With no threads each file is fetched at once by the caller. Leaving
// the pool waits for the fetches under way and drops those not started.
class FetchPool {
 public:
  explicit FetchPool(std::size_t threads) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
      workers_.emplace_back([this] { run(); });
  }
  ~FetchPool() {
    {
      std::scoped_lock lock(mu_);
      stop_ = true;
      queue_.clear();
    }
    ready_.notify_all();
    workers_.clear();  // joins
  }
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  std::future<FetchResult> submit(std::function<FetchResult()> fetch) {
    std::packaged_task<FetchResult()> task(std::move(fetch));
    std::future<FetchResult> result = task.get_future();
    if (workers_.empty()) {
      task();
      return result;
    }
    {
      std::scoped_lock lock(mu_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return result;
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<FetchResult()> task;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
          return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<FetchResult()>> queue_;
  bool stop_ = false;
  std::vector<std::jthread> workers_;  // last: stopped first
};

// "download-build-progress" from the fetching threads, one at a time, with
// the bytes received by all of them.
class ProgressReport {
 public:
  ProgressReport(EventSink& events, std::uint64_t total_files, std::uint64_t total_bytes)
      : events_(events), total_files_(total_files), total_bytes_(total_bytes) {}

  void emit(std::string_view phase, const std::string& path, std::uint64_t index) {
    std::scoped_lock lock(mu_);
    (void)emit_download_build_progress(
        events_, {std::string(phase), path, index, total_files_, bytes_, total_bytes_});
  }
  // Adds bytes that arrived (or were found in place) and tells, at most once
  // per step, how far the download is.
  void add(std::uint64_t bytes, const std::string& path, std::uint64_t index) {
    std::scoped_lock lock(mu_);
    bytes_ += bytes;
    if (bytes_ - mark_ >= kProgressStep) {
      mark_ = bytes_;
      (void)emit_download_build_progress(
          events_, {"downloading", path, index, total_files_, bytes_, total_bytes_});
    }
  }
  void found(std::uint64_t bytes) {
    std::scoped_lock lock(mu_);
    bytes_ += bytes;
    mark_ += bytes;
  }

 private:
  std::mutex mu_;
  EventSink& events_;
  std::uint64_t total_files_;
  std::uint64_t total_bytes_;
  std::uint64_t bytes_ = 0;
  std::uint64_t mark_ = 0;
};

bool names_any(const std::set<fs::path>& dests, const fs::path& target) {
  for (fs::path p = target; !p.empty(); p = p.parent_path()) {
    if (dests.contains(p))
      return true;
    if (p == p.parent_path())
      break;
  }
  return false;
}

// Each file's destination, or the refusal of its path, and whether it must
// wait until every file before it is in place: a file named twice, or one
// inside (or around) an earlier file, sees what the ones before it left.
struct Targets {
  std::vector<workspace::WorkspaceResult<fs::path>> paths;
  std::vector<bool> waits;
};

Targets resolve_targets(const fs::path& root, const std::vector<records::ManifestFile>& files) {
  Targets out;
  out.paths.reserve(files.size());
  out.waits.assign(files.size(), false);
  std::set<fs::path> earlier;
  std::set<fs::path> earlier_folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    out.paths.push_back(workspace::safe_join(root, files[i].path));
    if (!out.paths.back())
      continue;
    const fs::path& target = *out.paths.back();
    out.waits[i] = names_any(earlier, target) || earlier_folders.contains(target);
    earlier.insert(target);
    for (fs::path p = target.parent_path(); !p.empty() && earlier_folders.insert(p).second;
         p = p.parent_path()) {
      if (p == p.parent_path())
        break;
    }
  }
  return out;
}

// Files are fetched several at once but taken in, and placed, in manifest
// order: however the download ends, the files before the first that failed
// are in place and none after it, as if each had been placed before the
// next was fetched.
CommandResult<void> download_files(const DownloadJob& job,
                                   const std::vector<records::ManifestFile>& files,
                                   EventSink& events, const BuildsServices& services) {
  const std::size_t count = files.size();
  std::uint64_t total_bytes = 0;
  for (const records::ManifestFile& f : files)
    total_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(f.size, 0));
  ProgressReport report(events, count, total_bytes);
  PendingRenames pending(services.mover);
  const Targets targets = resolve_targets(job.root, files);
  auto size_of = [&](std::size_t i) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(files[i].size, 0));
  };
  const bool parallel = count >= kParallelFrom;
  auto large = [&](std::size_t i) {
    return parallel && targets.paths[i] && !targets.waits[i] && size_of(i) >= kLargeFrom;
  };
  // Set when the download ends: the fetches still under way stop at their
  // next piece. Set before the pools are left, which wait for them.
  std::atomic<bool> abandoned{false};
  FetchPool small_pool(parallel ? kSmallStreams : 0);
  FetchPool large_pool(parallel ? kLargeStreams : 0);
  struct Abandon {
    std::atomic<bool>& flag;
    ~Abandon() { flag.store(true); }
  } abandon_on_exit{abandoned};
  std::vector<std::future<FetchResult>> handed(count);
  // Makes the file's folder and hands the rest to a stream: whether the
  // file in place already matches, else its fetch. A refusal is the file's
  // answer, taken in at its turn.
  auto refuse = [&](std::size_t i, CommandError error) {
    std::promise<FetchResult> refused;
    refused.set_value(std::unexpected(std::move(error)));
    handed[i] = refused.get_future();
  };
  auto hand_out = [&](std::size_t i, FetchPool& pool) {
    if (!targets.paths[i])
      return refuse(i, command_error_of(targets.paths[i].error()));
    const fs::path& target = *targets.paths[i];
    std::error_code error;
    if (target.has_parent_path()) {
      error = job.made->make(target.parent_path());
      if (error)
        return refuse(i, CommandError::file_error("create dir " + path_text(target.parent_path()) +
                                                  ": " + error.message()));
    }
    handed[i] = pool.submit([&job, &report, &abandoned, &services, &entry = files[i], &target,
                             expected = size_of(i), i]() -> FetchResult {
      if (already_present(target, entry, expected)) {
        report.found(expected);
        return std::nullopt;
      }
      if (abandoned.load())
        return std::unexpected(CommandError::server_error("Download cancelled by user"));
      report.emit("downloading", entry.path, i);
      std::uint64_t seen = 0;
      BuildFileWatch watch{[&] { return abandoned.load() || job.cancel->load(); },
                           [&](std::uint64_t received) {
                             report.add(received - seen, entry.path, i);
                             seen = received;
                           }};
      CommandResult<FetchedBuildFile> got =
          download_build_file(job.api, job.repo_id, job.build_id, entry, target, watch, services);
      if (!got)
        return std::unexpected(std::move(got.error()));
      return std::optional<FetchedBuildFile>(std::move(*got));
    });
  };
  // However the download ends, the files taken in before are placed first;
  // a failure there came first and is the answer.
  auto stop = [&](CommandError error) -> CommandResult<void> {
    abandoned.store(true);
    if (CommandResult<void> placed = pending.place_all(); !placed)
      return placed;
    return std::unexpected(std::move(error));
  };
  // Each kind is handed out in manifest order, ahead of the file taken in
  // next; a file that waits is handed out only at its turn, once the files
  // before it are in place.
  std::size_t next_small = 0;
  std::size_t next_large = 0;
  std::size_t small_out = 0;
  std::size_t large_out = 0;
  report.emit("starting", "", 0);
  for (std::size_t turn = 0; turn < count; ++turn) {
    if (job.cancel->load())
      return stop(CommandError::server_error("Download cancelled by user"));
    for (; next_large < count && large_out < kLargeAhead; ++next_large) {
      if (large(next_large)) {
        hand_out(next_large, large_pool);
        ++large_out;
      }
    }
    while (next_small < count && (next_small == turn || small_out < kSmallAhead)) {
      if (large(next_small)) {
        ++next_small;
        continue;
      }
      if (targets.waits[next_small] && next_small != turn)
        break;
      if (targets.waits[next_small]) {
        if (CommandResult<void> placed = pending.place_all(); !placed)
          return stop(std::move(placed.error()));
      }
      hand_out(next_small++, small_pool);
      ++small_out;
      if (!parallel)
        break;
    }
    (large(turn) ? large_out : small_out) -= 1;
    FetchResult got = handed[turn].get();
    if (!got)
      return stop(std::move(got.error()));
    if (*got) {
      pending.add(std::move(**got));
      if (pending.full()) {
        if (CommandResult<void> placed = pending.place_all(); !placed)
          return stop(std::move(placed.error()));
      }
    }
  }
  if (CommandResult<void> placed = pending.place_all(); !placed)
    return stop(std::move(placed.error()));
  report.emit("done", "", count);
  return {};
}

asio::awaitable<CommandResult<std::string>> download_build(
    CommandContext ctx, BuildsServices services, std::int64_t repo_id, std::int64_t build_id,
    std::string dest_dir, std::string subfolder) {
  CancelFlag running;
  CancelFlag cancel;
  {
    auto state = co_await ctx.state->read();
    running = state->download_build_running;
    cancel = state->download_build_cancel;
  }
  bool idle = false;
  if (!running->compare_exchange_strong(idle, true))
    co_return std::unexpected(
        CommandError::server_error("A build download is already in progress"));
  RunningFlag clear_at_end(running);
  cancel->store(false);
  // A download that fails takes away the folders it made and left empty: a
  // refused build leaves no install folder behind.
  MadeFolders made;
  auto remove_made = [&] {
    return ctx.run_blocking([&] { made.remove_empty(); });
  };
  CommandResult<fs::path> root = co_await ctx.run_blocking([&]() -> CommandResult<fs::path> {
    std::error_code error;
    if (!fs::is_directory(dest_dir, error))
      return std::unexpected(
          CommandError::file_error("Destination folder does not exist: " + dest_dir));
    workspace::WorkspaceResult<fs::path> joined = workspace::safe_join(dest_dir, subfolder);
    if (!joined)
      return std::unexpected(command_error_of(joined.error()));
    error = made.make(*joined);
    if (error)
      return std::unexpected(
          CommandError::file_error("create " + path_text(*joined) + ": " + error.message()));
    return *joined;
  });
  if (!root) {
    co_await remove_made();
    co_return std::unexpected(std::move(root.error()));
  }
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api) {
    co_await remove_made();
    co_return std::unexpected(std::move(api.error()));
  }
  DownloadJob job{std::move(*api), repo_id, build_id, *root, cancel, &made};
  CommandResult<void> done = co_await ctx.run_blocking([&]() -> CommandResult<void> {
    CommandResult<json::JsonValue> manifest = job.api.get_build_manifest(repo_id, build_id);
    if (!manifest)
      return std::unexpected(std::move(manifest.error()));
    CommandResult<std::vector<records::ManifestFile>> files = manifest_files(*manifest);
    if (!files)
      return std::unexpected(std::move(files.error()));
    return download_files(job, *files, *ctx.events, services);
  });
  if (!done) {
    co_await remove_made();
    co_return std::unexpected(std::move(done.error()));
  }
  co_return path_text(*root);
}

asio::awaitable<CommandResult<std::vector<std::string>>> list_packaged_configs(CommandContext ctx) {
  std::string workspace;
  {
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    workspace = state->current_repo->local_path;
  }
  co_return co_await ctx.run_blocking([&] {
    std::vector<std::string> configs;
    for (std::string_view config : kPackagedConfigs) {
      std::error_code error;
      fs::directory_iterator it(fs::path(workspace) / "Packages" / config, error);
      if (!error && it != fs::directory_iterator())
        configs.emplace_back(config);
    }
    return configs;
  });
}

}  // namespace

void register_build_download_commands(CommandTable& table, const BuildsServices& services) {
  table.add(
      "download_build",
      [services](CommandContext ctx, std::int64_t repo_id, std::int64_t build_id,
                 std::string dest_dir, std::string subfolder) {
        return download_build(std::move(ctx), services, repo_id, build_id, std::move(dest_dir),
                              std::move(subfolder));
      },
      arg<std::int64_t>("repoId"), arg<std::int64_t>("buildId"), arg<std::string>("destDir"),
      arg<std::string>("subfolder"));
  table.add("list_packaged_configs", list_packaged_configs);
}

}  // namespace quarvane::desktop
