/*
 * Turns a packaged build folder into a registered build on the server. publish_build checks its
 * arguments, copies the workspace path, repository id and cancel flag out of the shared state,
 * scans the folder, then hands a PublishJob to upload_and_publish inside a blocking call. That
 * function hashes and uploads file by file, compares the files with the scan again, and only then
 * sends the publish request, so an error before that point registers no build. Progress events go
 * from "scanning" through "hashing" and "uploading" to "publishing".
 */
#include "desktop/builds/build_publish.h"

#include <algorithm>
#include <array>
#include <optional>

#include "desktop/builds/file_upload.h"
#include "desktop/unreal/file_digest.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/workspace/repo_id.h"
#include "json/json.h"

namespace quarvane::desktop {

namespace {

// Matched exactly, case included: "development" is refused. The accepted name also becomes the
// folder under Packages, so the check must come before the path is built.
constexpr std::array<std::string_view, 3> kBuildConfigs = {"DebugGame", "Development", "Shipping"};

struct PublishBuildBody {
  std::string version;
  std::string config;
  std::string platform;
  std::optional<std::string> executable_path;
  std::optional<std::string> release_notes;
  std::vector<records::ManifestFile> files;
};
QUARVANE_JSON_RECORD(PublishBuildBody, QUARVANE_JSON_FIELD(version), QUARVANE_JSON_FIELD(config),
                     QUARVANE_JSON_FIELD(platform), QUARVANE_JSON_FIELD(executable_path),
                     QUARVANE_JSON_FIELD(release_notes), QUARVANE_JSON_FIELD(files));

// For "  2.1  " the first kept index is 2 and the last is 4, so substr(2, 3) gives "2.1". Text of
// nothing but whitespace has to return early, because substr would throw on npos.
std::string trimmed_version(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(kWhite) - first + 1));
}

std::string relative_text(const std::filesystem::path& relative) {
  std::string text = path_text(relative);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// The file as the scan saw it, so a file rewritten between its hash and the
// publish is never registered under the hash of other bytes.
bool unchanged_since_scan(const ScannedBuildFile& file, std::uint64_t hashed) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file.full, error);
  // Three sizes must agree: the scan's, the one on disk now and the number of bytes hashed. A file
  // of 8 bytes that was appended to after its hash fails on the second.
  if (error || size != file.size || hashed != file.size)
    return false;
  // Catches a rewrite that kept the same length, which the sizes can't show.
  std::filesystem::file_time_type mtime = std::filesystem::last_write_time(file.full, error);
  return !error && mtime == file.mtime;
}

struct PublishJob {
  ApiClient api;
  std::int64_t repo_id = 0;
  std::string config;
  std::string version;
  std::optional<std::string> release_notes;
  std::vector<ScannedBuildFile> files;
  CancelFlag cancel;
};

// Blocks on file and network work, so it is run through run_blocking. Files go one at a time in
// scan order, and the first failure ends the job.
CommandResult<records::PublishBuildResult> upload_and_publish(const PublishJob& job,
                                                              EventSink& events,
                                                              const BuildsServices& services) {
  std::uint64_t total_bytes = 0;
  for (const ScannedBuildFile& f : job.files)
    total_bytes += f.size;
  const std::uint64_t total_files = job.files.size();
  // The result of the emit is dropped, so a progress event that can't be delivered doesn't fail
  // the publish.
  auto emit = [&](std::string phase, std::string file, std::uint64_t index, std::uint64_t done) {
    (void)emit_publish_build_progress(
        events, {std::move(phase), std::move(file), index, total_files, done, total_bytes});
  };
  std::vector<records::ManifestFile> manifest;
  std::uint64_t base = 0;
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    const ScannedBuildFile& file = job.files[i];
    // Looked at once per file; the same flag goes into FileUpload, so a cancel can also take
    // effect inside a large file.
    if (job.cancel->load())
      return std::unexpected(CommandError::server_error("Publish cancelled by user"));
    emit("hashing", file.relative, i, base);
    CommandResult<FileDigest> digest = sha256_file_blocking(file.full);
    if (!digest)
      return std::unexpected(std::move(digest.error()));
    emit("uploading", file.relative, i, base);
    FileUpload upload{UploadFamily::kBuilds, job.repo_id, file.full, digest->sha256,
                      digest->size,          job.cancel,  nullptr};
    // The upload reports bytes of its own file, and base adds the files already finished. With 5
    // bytes done before, 10 bytes into the next file is reported as 15.
    upload.on_progress = [&, i, base](std::uint64_t done) {
      emit("uploading", file.relative, i, base + done);
    };
    CommandResult<void> sent = upload_file(job.api, upload, services);
    if (!sent)
      return std::unexpected(std::move(sent.error()));
    manifest.push_back({file.relative, digest->sha256, static_cast<std::int64_t>(digest->size)});
    base += digest->size;
  }
  // Runs after the last upload, not after each one, so a file sent early and rewritten while later
  // ones were uploading is caught too. manifest[i] belongs to job.files[i] because each pass of
  // the loop above pushes exactly one entry.
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    if (!unchanged_since_scan(job.files[i], static_cast<std::uint64_t>(manifest[i].size))) {
      return std::unexpected(CommandError::file_error(
          "Build file changed during upload (" + job.files[i].relative + "): publish aborted"));
    }
  }
  emit("publishing", "", total_files, base);
  // Braced initialisers are evaluated left to right, so find_game_executable reads the manifest
  // before the last field moves it away. Keep that order if fields are rearranged.
  PublishBuildBody body{job.version,       job.config,
                        "Win64",           find_game_executable(manifest),
                        job.release_notes, std::move(manifest)};
  return job.api.request_data<records::PublishBuildResult>(
      "POST", "/api/builds/" + std::to_string(job.repo_id) + "/publish", json::to_json_value(body),
      "No data returned");
}

// The strings are taken by value because a coroutine's reference parameters could dangle once it
// suspends.
asio::awaitable<CommandResult<records::PublishBuildResult>> publish_build(
    CommandContext ctx, BuildsServices services, std::string config, std::string version,
    std::optional<std::string> release_notes) {
  if (std::ranges::find(kBuildConfigs, config) == kBuildConfigs.end())
    co_return std::unexpected(CommandError::config_error("Invalid build config: '" + config + "'"));
  std::string trimmed = trimmed_version(version);
  if (trimmed.empty())
    co_return std::unexpected(CommandError::config_error("Version is required"));
  std::string workspace;
  std::string repo_text;
  CancelFlag cancel;
  {
    // What the job needs is copied inside this block, so the state guard is released before the
    // long scan and upload.
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    workspace = state->current_repo->local_path;
    repo_text = state->current_repo->id;
    cancel = state->publish_build_cancel;
    // The flag is shared with the state and may still be set from an earlier cancel; without this
    // reset the new publish would stop at its first file.
    cancel->store(false);
  }
  std::optional<std::int64_t> repo_id = parse_repo_id(repo_text);
  if (!repo_id)
    co_return std::unexpected(CommandError::config_error("Invalid repo id: " + repo_text));
  std::filesystem::path root = std::filesystem::path(workspace) / "Packages" / config;
  CommandResult<std::vector<ScannedBuildFile>> files =
      co_await ctx.run_blocking([&]() -> CommandResult<std::vector<ScannedBuildFile>> {
        std::error_code error;
        // is_directory gives false on an error as well, so a folder that can't be examined is
        // reported as not found.
        if (!std::filesystem::is_directory(root, error)) {
          return std::unexpected(CommandError::file_error(
              "Build directory not found: " + path_text(root) + ". Run 'Package Game' first."));
        }
        (void)emit_publish_build_progress(*ctx.events, {"scanning", path_text(root), 0, 0, 0, 0});
        return scan_build_folder(root);
      });
  if (!files)
    co_return std::unexpected(std::move(files.error()));
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  PublishJob job{
      std::move(*api),   *repo_id, std::move(config), std::move(trimmed), std::move(release_notes),
      std::move(*files), cancel};
  // The lambda captures by reference; job and services live in this coroutine's frame, which stays
  // alive while the call is awaited.
  co_return co_await ctx.run_blocking(
      [&] { return upload_and_publish(job, *ctx.events, services); });
}

}  // namespace

CommandResult<std::vector<ScannedBuildFile>> scan_build_folder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<ScannedBuildFile> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code entry_error;
    // symlink_status looks at the entry itself, so a link is seen as a link and skipped, whatever
    // it points to.
    fs::file_status status = entry.symlink_status(entry_error);
    if (entry_error || fs::is_directory(status) || fs::is_symlink(status))
      continue;
    fs::path relative = entry.path().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
      return std::unexpected(
          CommandError::file_error("Path outside build root: " + path_text(entry.path())));
    // A file whose size can't be read stays in the list as 0 bytes. The later comparison with the
    // hashed size then lets the publish through only if the file really is empty.
    std::uintmax_t size = entry.file_size(entry_error);
    if (entry_error)
      size = 0;
    std::string text = relative_text(relative);
    if (size > kMaxPublishedFileBytes) {
      return std::unexpected(
          CommandError::file_error("File too large (" + std::to_string(size) + " bytes): " + text));
    }
    fs::file_time_type mtime = entry.last_write_time(entry_error);
    files.push_back({entry.path(), std::move(text), size, mtime});
  }
  if (files.empty())
    return std::unexpected(CommandError::file_error("No files found under " + path_text(root)));
  return files;
}

void register_build_publish_commands(CommandTable& table, const BuildsServices& services) {
  table.add(
      "publish_build",
      [services](CommandContext ctx, std::string config, std::string version,
                 std::optional<std::string> release_notes) {
        return publish_build(std::move(ctx), services, std::move(config), std::move(version),
                             std::move(release_notes));
      },
      arg<std::string>("config"), arg<std::string>("version"),
      arg<std::optional<std::string>>("releaseNotes"));
}

}  // namespace quarvane::desktop
