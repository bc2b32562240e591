#include "desktop/builds/build_download.h"

#include <array>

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
};

CommandResult<void> download_files(const DownloadJob& job,
                                   const std::vector<records::ManifestFile>& files,
                                   EventSink& events, const BuildsServices& services) {
  const std::uint64_t total_files = files.size();
  std::uint64_t total_bytes = 0;
  for (const records::ManifestFile& f : files)
    total_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(f.size, 0));
  std::uint64_t processed = 0;
  PendingRenames pending(services.mover);
  // However the download ends, the files fetched before are placed first;
  // a failure there came first and is the answer.
  auto stop = [&](CommandError error) -> CommandResult<void> {
    if (CommandResult<void> placed = pending.place_all(); !placed)
      return placed;
    return std::unexpected(std::move(error));
  };
  (void)emit_download_build_progress(events, {"starting", "", 0, total_files, 0, total_bytes});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const records::ManifestFile& entry = files[i];
    if (job.cancel->load())
      return stop(CommandError::server_error("Download cancelled by user"));
    workspace::WorkspaceResult<fs::path> target = workspace::safe_join(job.root, entry.path);
    if (!target)
      return stop(command_error_of(target.error()));
    // A file named twice, or one inside a file still waiting, sees what
    // the ones before it left.
    if (pending.holds(*target)) {
      if (CommandResult<void> placed = pending.place_all(); !placed)
        return placed;
    }
    std::error_code error;
    if (target->has_parent_path()) {
      fs::create_directories(target->parent_path(), error);
      if (error)
        return stop(CommandError::file_error("create dir " + path_text(target->parent_path()) +
                                             ": " + error.message()));
    }
    const std::uint64_t expected =
        static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
    if (already_present(*target, entry, expected)) {
      processed += expected;
      continue;
    }
    (void)emit_download_build_progress(
        events, {"downloading", entry.path, i, total_files, processed, total_bytes});
    CommandResult<FetchedBuildFile> got =
        download_build_file(job.api, job.repo_id, job.build_id, entry, *target, job.cancel,
                            {processed, i, total_files, total_bytes}, events, services);
    if (!got)
      return stop(std::move(got.error()));
    processed += got->received;
    pending.add(std::move(*got));
    if (pending.full()) {
      if (CommandResult<void> placed = pending.place_all(); !placed)
        return placed;
    }
  }
  if (CommandResult<void> placed = pending.place_all(); !placed)
    return placed;
  (void)emit_download_build_progress(
      events, {"done", "", total_files, total_files, processed, total_bytes});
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
  CommandResult<fs::path> root = co_await ctx.run_blocking([&]() -> CommandResult<fs::path> {
    std::error_code error;
    if (!fs::is_directory(dest_dir, error))
      return std::unexpected(
          CommandError::file_error("Destination folder does not exist: " + dest_dir));
    workspace::WorkspaceResult<fs::path> joined = workspace::safe_join(dest_dir, subfolder);
    if (!joined)
      return std::unexpected(command_error_of(joined.error()));
    fs::create_directories(*joined, error);
    if (error)
      return std::unexpected(
          CommandError::file_error("create " + path_text(*joined) + ": " + error.message()));
    return *joined;
  });
  if (!root)
    co_return std::unexpected(std::move(root.error()));
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  DownloadJob job{std::move(*api), repo_id, build_id, *root, cancel};
  CommandResult<void> done = co_await ctx.run_blocking([&]() -> CommandResult<void> {
    CommandResult<json::JsonValue> manifest = job.api.get_build_manifest(repo_id, build_id);
    if (!manifest)
      return std::unexpected(std::move(manifest.error()));
    CommandResult<std::vector<records::ManifestFile>> files = manifest_files(*manifest);
    if (!files)
      return std::unexpected(std::move(files.error()));
    return download_files(job, *files, *ctx.events, services);
  });
  if (!done)
    co_return std::unexpected(std::move(done.error()));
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
