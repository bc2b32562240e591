/*
 * Serves one IPC command that fetches files of the open repository at given revisions. It copies
 * what it needs out of the shared state, builds an API client from that, settles the file list,
 * drops the files with local edits and hands the rest to parallel_download. An error from the
 * session, the snapshot request or the download is returned at once, so the completion event
 * follows only a successful download.
 */
#include "desktop/transfer/commit_download.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/url_encoding.h"
#include "desktop/core/gatekeepers.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/parallel_download.h"
#include "records/snapshot_records.h"
#include "workspace/local_edits.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // see upload_driver.cc

namespace quarvane::desktop {
namespace {}  // namespace

asio::awaitable<CommandResult<std::uint64_t>> download_commit_files(
    CommandContext ctx, std::string commit_hash, std::vector<CommitFileDownload> files,
    std::string mode) {
  SessionTarget target;
  Repository repo;
  HttpClient http = HttpClient::library_default();
  CancelFlag cancel;
  {
    // The enclosing block ends this read before any request starts; everything needed later is
    // copied out first.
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
    // The copy shares the flag, so a later cancel through the state reaches this download.
    // Clearing it drops a cancel left over from an earlier one.
    cancel = state->download_cancel;
    cancel->store(false);
  }
  ApiClient api(target.base_url, http);
  api.set_token(target.token);
  log::info(kFilesLogTarget,
            fmt::format("download_commit_files: mode={}, commit_hash={}, passed_files={}", mode,
                        commit_hash, files.size()));

  std::vector<CommitFileDownload> list;
  // Only this exact spelling asks the server, and the passed files are then ignored; "list" or
  // "Snapshot" takes the passed files.
  if (mode == "snapshot") {
    // Unencoded, the & in a hash like c/1&x would begin another query parameter; it is sent as
    // c%2F1%26x.
    const std::string path = "/api/files/" + common::encode_path_segment(repo.id) +
                             "/snapshot?commit_hash=" + common::percent_encode(commit_hash);
    CommandResult<ApiDataResponse<std::vector<records::SnapshotFileEntry>>> reply =
        co_await ctx.runtime->run_blocking([&api, &path] {
          return api.request<ApiDataResponse<std::vector<records::SnapshotFileEntry>>>("GET", path);
        });
    if (!reply)
      co_return std::unexpected(std::move(reply.error()));
    std::vector<records::SnapshotFileEntry> entries =
        reply->data ? std::move(*reply->data) : std::vector<records::SnapshotFileEntry>{};
    log::info(kFilesLogTarget,
              fmt::format("Snapshot returned {} files from server", entries.size()));
    for (records::SnapshotFileEntry& e : entries)
      list.push_back({std::move(e.path), e.revision_number});
  } else {
    list = std::move(files);
  }
  log::info(kFilesLogTarget, fmt::format("Will download {} files", list.size()));

  const std::filesystem::path root(repo.local_path);
  std::vector<DownloadItem> items = co_await ctx.runtime->run_blocking([&] {
    const workspace::LocalEdits edits = workspace::LocalEdits::load(root, repo.workspace_id);
    std::vector<DownloadItem> out;
    for (const CommitFileDownload& f : list) {
      if (edits.protects(f.path)) {
        log::warn(
            kFilesLogTarget,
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
  // The total counts the files that were asked for, not those left after the filter: five listed
  // and two kept back gives 3 of 5.
  if (ctx.events) {
    (void)emit_commit_download_progress(*ctx.events, {summary->downloaded, list.size(), "", true});
  }
  log::info(kFilesLogTarget,
            fmt::format("Commit download complete: {}/{} files (mode={}, hash={})",
                        summary->downloaded, list.size(), mode, commit_hash.substr(0, 8)));
  co_return summary->downloaded;
}

void register_transfer_commands(CommandTable& table) {
  // The entries follow the order of the function's parameters after ctx; the strings are the keys
  // of the JSON arguments.
  table.add("download_commit_files", download_commit_files, arg<std::string>("commitHash"),
            arg<std::vector<CommitFileDownload>>("files"), arg<std::string>("mode"));
}

}  // namespace quarvane::desktop
