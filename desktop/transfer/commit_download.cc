#include "desktop/transfer/commit_download.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "common/log.h"
#include "desktop/api/url_encoding.h"
#include "desktop/auth/gatekeepers.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/transfer/safe_join.h"
#include "json/value.h"
#include "records/snapshot_records.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // see upload_driver.cc

namespace quarvane::desktop {
namespace {

constexpr std::string_view kLogTarget = "quarvane_desktop::commands::files";

}  // namespace

LocalEdits LocalEdits::load(const std::filesystem::path& workspace_root,
                            std::string_view workspace_id) {
  LocalEdits edits;
  edits.root_ = workspace_root;
  const std::filesystem::path meta = workspace_root / ".quarvane";
  if (auto text = common::read_file(meta / ("checkouts_" + std::string(workspace_id) + ".json"))) {
    if (auto list = json::parse_json(*text); list && list->is_array()) {
      for (const json::JsonValue& entry : *list->as_array()) {
        if (const std::string* path = entry.as_string())
          edits.checked_out_.insert(*path);
      }
    }
  }
  if (auto text = common::read_file(meta / "snapshots.json")) {
    auto doc = json::parse_json(*text);
    const json::JsonValue* files = doc ? doc->find("files") : nullptr;
    if (files != nullptr && files->is_object()) {
      for (const auto& [path, entry] : *files->as_object()) {
        const json::JsonValue* size = entry.find("size");
        const json::JsonValue* mtime = entry.find("mtime_ms");
        if (size != nullptr && mtime != nullptr && size->as_u64() && mtime->as_i64())
          edits.snapshots_[path] = {*size->as_u64(), *mtime->as_i64()};
      }
    }
  }
  return edits;
}

bool LocalEdits::protects(std::string_view path) const {
  if (checked_out_.contains(std::string(path)))
    return true;
  CommandResult<std::filesystem::path> target = safe_join(root_, path);
  if (!target)
    return false;  // refused later by the download itself
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0)
    return false;  // nothing there to lose
  // Files nobody checked out stay read-only, so a read-only file holds what a
  // download or check-in last wrote there, even when that download (this
  // command's, which records no snapshot) left it unlike its snapshot.
  common::IoResult<bool> readonly = common::is_readonly(*target);
  if (readonly && *readonly)
    return false;
  auto snapshot = snapshots_.find(std::string(path));
  if (snapshot == snapshots_.end())
    return true;
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return static_cast<std::uint64_t>(st.st_size) != snapshot->second.size ||
         mtime_ms != snapshot->second.mtime_ms;
}

bool is_local_edit(const std::filesystem::path& workspace_root, std::string_view workspace_id,
                   std::string_view path) {
  return LocalEdits::load(workspace_root, workspace_id).protects(path);
}

asio::awaitable<CommandResult<std::uint64_t>> download_commit_files(
    CommandContext ctx, std::string commit_hash, std::vector<CommitFileDownload> files,
    std::string mode) {
  SessionTarget target;
  Repository repo;
  HttpClient http = HttpClient::library_default();
  CancelFlag cancel;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    // The repository's own server, with the token of the account signed in there.
    CommandResult<SessionTarget> found = session_target(*state);
    if (!found)
      co_return std::unexpected(std::move(found.error()));
    target = std::move(*found);
    repo = *state->current_repo;
    if (state->client)
      http = *state->client;
    cancel = state->download_cancel;
    cancel->store(false);
  }
  ApiClient api(target.base_url, http);
  api.set_token(target.token);
  log::info(kLogTarget,
            fmt::format("download_commit_files: mode={}, commit_hash={}, passed_files={}", mode,
                        commit_hash, files.size()));

  std::vector<CommitFileDownload> list;
  if (mode == "snapshot") {
    const std::string path = "/api/files/" + encode_path_segment(repo.id) +
                             "/snapshot?commit_hash=" + percent_encode(commit_hash);
    CommandResult<ApiDataResponse<std::vector<records::SnapshotFileEntry>>> reply =
        co_await ctx.runtime->run_blocking([&api, &path] {
          return api.request<ApiDataResponse<std::vector<records::SnapshotFileEntry>>>("GET", path);
        });
    if (!reply)
      co_return std::unexpected(std::move(reply.error()));
    std::vector<records::SnapshotFileEntry> entries =
        reply->data ? std::move(*reply->data) : std::vector<records::SnapshotFileEntry>{};
    log::info(kLogTarget, fmt::format("Snapshot returned {} files from server", entries.size()));
    for (records::SnapshotFileEntry& e : entries)
      list.push_back({std::move(e.path), e.revision_number});
  } else {
    list = std::move(files);
  }
  log::info(kLogTarget, fmt::format("Will download {} files", list.size()));

  const std::filesystem::path root(repo.local_path);
  std::vector<DownloadItem> items = co_await ctx.runtime->run_blocking([&] {
    const LocalEdits edits = LocalEdits::load(root, repo.workspace_id);
    std::vector<DownloadItem> out;
    for (const CommitFileDownload& f : list) {
      if (edits.protects(f.path)) {
        log::warn(
            kLogTarget,
            fmt::format("download_commit_files: keeping {}: it is checked out or modified locally",
                        f.path));
        continue;
      }
      out.push_back({f.path, f.revision, 0});
    }
    return out;
  });
  CommandResult<DownloadSummary> summary =
      co_await parallel_download(std::move(items), api, repo.id, repo.local_path, ctx.events,
                                 repo.workspace_id, cancel, 0, true);
  if (!summary)
    co_return std::unexpected(std::move(summary.error()));
  if (ctx.events) {
    (void)emit_commit_download_progress(*ctx.events, {summary->downloaded, list.size(), "", true});
  }
  log::info(kLogTarget,
            fmt::format("Commit download complete: {}/{} files (mode={}, hash={})",
                        summary->downloaded, list.size(), mode, commit_hash.substr(0, 8)));
  co_return summary->downloaded;
}

void register_transfer_commands(CommandTable& table) {
  table.add("download_commit_files", download_commit_files, arg<std::string>("commitHash"),
            arg<std::vector<CommitFileDownload>>("files"), arg<std::string>("mode"));
}

}  // namespace quarvane::desktop
