// sync_files: brings the open workspace up to date with the server, for the
// whole workspace or for a list of paths.
//
// A file that holds a local edit (checked out in any of the workspace's
// checkout records, or writable and changed since its snapshot) is never
// overwritten nor deleted, unless the user forced the sync; a forced sync
// then also gives up the user's own locks and records of the files it wrote.
// Only the files written here are given new snapshots: re-recording every
// file would make an edit made by hand look like what the server sent. The
// answer names only the files written, and counts and explains the ones
// that could not be: a sync that wrote nothing must not read as done. No
// lock of the shared state is held while the disk or the server is busy.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/file_attributes.h"
#include "common/log.h"
#include "common/url_encoding.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/workspace/checkin_commands.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/open_workspace_client.h"
#include "workspace/checkouts.h"
#include "workspace/local_edits.h"
#include "workspace/safe_join.h"
#include "workspace/snapshot_files.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The files a sync must leave alone.
class Protection {
 public:
  static Protection load(const fs::path& root, const std::string& workspace_id) {
    return Protection(workspace::load_all_checkouts(root),
                      workspace::LocalEdits::load(root, workspace_id));
  }
  bool checked_out(const std::string& path) const { return checked_out_.contains(path); }
  bool edited(const std::string& path) const { return edits_.protects(path); }
  bool holds_edit(const std::string& path) const { return checked_out(path) || edited(path); }

 private:
  Protection(workspace::CheckedOutSet checked_out, workspace::LocalEdits edits)
      : checked_out_(std::move(checked_out)), edits_(std::move(edits)) {}
  workspace::CheckedOutSet checked_out_;
  workspace::LocalEdits edits_;
};

struct SyncRun {
  CommandContext ctx;
  OpenWorkspaceClient open;
  fs::path root;
  CancelFlag cancel;
  bool force = false;
  SyncResult result;
  std::vector<workspace::SnapshotEntry> snapshots;  // the files written, with their revision
  std::optional<std::int32_t> new_revision;
};

std::vector<std::string> written_paths(const SyncRun& run) {
  std::vector<std::string> out;
  for (const auto& [path, revision] : run.snapshots)
    out.push_back(path);
  return out;
}

// What the download did: the files it wrote, in the order they were asked
// for, and the ones it could not write, with why.
void note_download(SyncResult& result, const std::vector<std::string>& asked,
                   DownloadSummary& summary) {
  result.downloaded = summary.downloaded;
  for (const std::string& path : asked) {
    if (summary.downloaded_paths.contains(path))
      result.downloaded_paths.push_back(path);
  }
  result.failed = summary.errors.size();
  result.failures = std::move(summary.errors);
}

asio::awaitable<CommandResult<DownloadSummary>> download(SyncRun& run,
                                                         std::vector<DownloadItem> items,
                                                         std::uint64_t total_bytes) {
  const Repository& w = run.open.workspace;
  co_return co_await parallel_download(std::move(items), run.open.client, w.id, w.local_path,
                                       run.ctx.events, w.workspace_id, run.cancel, total_bytes,
                                       true);
}

asio::awaitable<CommandResult<void>> sync_path_list(SyncRun& run,
                                                    const std::vector<std::string>& paths) {
  const Repository& w = run.open.workspace;
  std::vector<std::string> fetch;
  if (run.force) {
    fetch = paths;
  } else {
    const Protection protection =
        co_await run.ctx.run_blocking([&] { return Protection::load(run.root, w.workspace_id); });
    for (const std::string& path : paths) {
      if (!protection.holds_edit(path))
        fetch.push_back(path);
    }
    run.result.skipped = paths.size() - fetch.size();
    if (run.result.skipped > 0) {
      log::info(kFilesLogTarget,
                fmt::format("sync_files: Skipped {} checked-out or modified file(s)",
                            run.result.skipped));
    }
  }
  run.result.total_server_files = fetch.size();
  if (fetch.empty()) {
    log::info(kFilesLogTarget,
              "sync_files: No files to download (all checked out or empty selection)");
    co_return CommandResult<void>{};
  }
  log::info(kFilesLogTarget,
            fmt::format("sync_files: Selective download of {} file(s)", fetch.size()));
  CommandResult<std::vector<LocalFileEntry>> listed =
      co_await run.ctx.run_blocking([&] { return run.open.client.list_files(w.id); });
  std::map<std::string, std::int32_t> revisions;
  if (listed) {
    for (const LocalFileEntry& f : *listed) {
      if (f.version >= 1)
        revisions[f.path] = f.version;
    }
  }
  std::vector<DownloadItem> items;
  for (const std::string& path : fetch) {
    auto found = revisions.find(path);
    items.push_back(
        {path, found != revisions.end() ? std::optional(found->second) : std::nullopt, 0});
  }
  CommandResult<DownloadSummary> summary = co_await download(run, std::move(items), 0);
  if (!summary)
    co_return std::unexpected(std::move(summary.error()));
  log::info(kFilesLogTarget,
            fmt::format("sync_files: Selective download complete ({} files, {} network bytes, {} "
                        "errors)",
                        summary->downloaded, summary->network_bytes, summary->errors.size()));
  note_download(run.result, fetch, *summary);
  for (const std::string& path : fetch) {
    auto found = revisions.find(path);
    if (summary->downloaded_paths.contains(path) && found != revisions.end()) {
      run.snapshots.emplace_back(path, found->second);
      run.new_revision = std::max(run.new_revision.value_or(found->second), found->second);
    }
  }
  co_return CommandResult<void>{};
}

struct ServerEntry {
  std::int32_t revision = 0;
  std::int64_t size = 0;
};

using ServerEntries = std::vector<std::pair<std::string, ServerEntry>>;

// The server's changes as one entry per path, in byte order of the paths:
// of a path given more than once, the first change with its highest
// revision. The paths are moved out of `changes`, not copied.
ServerEntries server_entries_of(std::vector<records::SyncChangeInfo>& changes) {
  auto before = [](const records::SyncChangeInfo& a, const records::SyncChangeInfo& b) {
    return a.path < b.path;  // std::string compares bytes as unsigned char
  };
  if (!std::is_sorted(changes.begin(), changes.end(), before))
    std::stable_sort(changes.begin(), changes.end(), before);
  ServerEntries entries;
  entries.reserve(changes.size());
  for (records::SyncChangeInfo& change : changes) {
    if (entries.empty() || entries.back().first != change.path)
      entries.emplace_back(std::move(change.path), ServerEntry{});
    ServerEntry& entry = entries.back().second;
    if (change.revision_number > entry.revision)
      entry = {change.revision_number, change.file_size};
  }
  return entries;
}

// Whether <root>/<path> exists (a link counts, not followed). `full` holds
// "<root>/" and is reused, so a look-up builds no path of its own; a path
// that would replace the root when joined is joined as a path.
bool exists_below(const fs::path& root, std::string& full, std::size_t root_size,
                  const std::string& path) {
  struct ::stat st {};
  if (!path.empty() && path.front() == '/')
    return ::lstat((root / path).c_str(), &st) == 0;
  full.resize(root_size);
  full += path;
  return ::lstat(full.c_str(), &st) == 0;
}

// The server's entries a sync would fetch: not those already at the
// server's revision here, nor (unless forced) those holding an edit.
ServerEntries entries_to_fetch(const SyncRun& run, const ServerEntries& entries) {
  const Repository& w = run.open.workspace;
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(run.root);
  // Only read when a file is not current: a sync with nothing to bring
  // needs no checkout records nor a second read of the snapshots.
  std::optional<Protection> protection;
  std::string full = run.root.native();
  if (!full.empty() && full.back() != '/')
    full += '/';
  const std::size_t root_size = full.size();
  // Both are in byte order of the paths, so the snapshots are walked once
  // beside the entries rather than searched for each.
  auto snapshot = snapshots.files.begin();
  ServerEntries out;
  std::size_t held = 0;
  std::size_t current = 0;
  for (const auto& [path, entry] : entries) {
    while (snapshot != snapshots.files.end() && snapshot->first < path)
      ++snapshot;
    const std::int32_t r = snapshot != snapshots.files.end() && snapshot->first == path
                               ? snapshot->second.revision
                               : 0;
    // A file already at the server's revision stays as it is, edited or
    // not, so the edit check (which resolves the path and reads the
    // file's state) is left to the files that would be downloaded.
    if (r > 0 && r >= entry.revision && exists_below(run.root, full, root_size, path)) {
      ++current;
      continue;
    }
    if (!protection)
      protection = Protection::load(run.root, w.workspace_id);
    if (protection->holds_edit(path)) {
      ++held;
      continue;
    }
    out.emplace_back(path, entry);
  }
  if (held > 0) {
    log::info(kFilesLogTarget,
              fmt::format("sync_files: Skipped {} checked-out or modified file(s)", held));
  }
  if (current > 0)
    log::info(kFilesLogTarget, fmt::format("sync_files: Skipped {} up-to-date file(s)", current));
  return out;
}

asio::awaitable<CommandResult<void>> sync_whole(SyncRun& run) {
  const Repository& w = run.open.workspace;
  log::info(kFilesLogTarget,
            fmt::format("sync_files: Fetching all server files (force={})", run.force));
  CommandResult<std::vector<records::SyncChangeInfo>> changes = co_await run.ctx.run_blocking(
      [&] { return run.open.client.sync_changes(w.id, std::nullopt); });
  if (!changes)
    co_return std::unexpected(std::move(changes.error()));
  if (changes->empty()) {
    log::info(kFilesLogTarget, "sync_files: No changes to download");
    co_return CommandResult<void>{};
  }
  std::int32_t server_max = 0;
  for (const records::SyncChangeInfo& change : *changes)
    server_max = std::max(server_max, change.revision_number);
  ServerEntries entries = server_entries_of(*changes);

  ServerEntries chosen;
  if (run.force) {
    chosen = entries;
  } else {
    chosen = co_await run.ctx.run_blocking([&] { return entries_to_fetch(run, entries); });
  }
  run.result.skipped = entries.size() - chosen.size();
  run.result.total_server_files = entries.size();
  if (chosen.empty()) {
    log::info(kFilesLogTarget, "sync_files: All files already up to date locally");
    run.new_revision = server_max;
    co_return CommandResult<void>{};
  }
  std::uint64_t total_bytes = 0;
  std::vector<DownloadItem> items;
  std::vector<std::string> asked;
  for (const auto& [path, entry] : chosen) {
    const std::uint64_t size = entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
    total_bytes += size;
    items.push_back(
        {path, entry.revision > 0 ? std::optional(entry.revision) : std::nullopt, size});
    asked.push_back(path);
  }
  log::info(kFilesLogTarget,
            fmt::format("sync_files: Downloading {} file(s), {} bytes", items.size(), total_bytes));
  CommandResult<DownloadSummary> summary = co_await download(run, std::move(items), total_bytes);
  if (!summary)
    co_return std::unexpected(std::move(summary.error()));
  log::info(kFilesLogTarget,
            fmt::format("sync_files: Download complete ({} files, {} network bytes, {} errors)",
                        summary->downloaded, summary->network_bytes, summary->errors.size()));
  const bool failed = !summary->errors.empty();
  note_download(run.result, asked, *summary);
  std::optional<std::int32_t> best;
  for (const auto& [path, entry] : chosen) {
    if (!summary->downloaded_paths.contains(path))
      continue;
    run.snapshots.emplace_back(path, entry.revision);
    best = std::max(best.value_or(entry.revision), entry.revision);
  }
  if (!failed) {
    run.new_revision = server_max;
  } else {
    run.new_revision = best;
    log::warn(kFilesLogTarget,
              fmt::format("sync_files: {} download errors, advancing "
                          "last_synced_revision to max successful = {}",
                          run.result.failed, best ? fmt::format("Some({})", *best) : "None"));
  }
  co_return CommandResult<void>{};
}

// Removes the file and the folders it leaves empty, up to the root.
bool remove_server_deleted(const fs::path& root, const std::string& path) {
  const fs::path file = root / path;
  std::error_code ec;
  if (!fs::is_symlink(file, ec))
    (void)common::set_readonly(file, false);
  if (!fs::remove(file, ec) || ec) {
    log::warn(
        kFilesLogTarget,
        fmt::format("sync_files: failed to remove server-deleted file {}: {}", path, ec.message()));
    return false;
  }
  log::info(kFilesLogTarget, "sync_files: removed server-deleted file " + path);
  const fs::path top = fs::weakly_canonical(root, ec);
  for (fs::path folder = file.parent_path();
       folder.has_relative_path() && fs::weakly_canonical(folder, ec) != top;
       folder = folder.parent_path()) {
    std::error_code rm;
    if (!fs::is_empty(folder, rm) || rm || !fs::remove(folder, rm) || rm)
      break;
  }
  return true;
}

// Blocking: removes the local copies of files the server deleted, except
// those never synced here and those holding an edit.
std::vector<std::string> propagate_deletions(const SyncRun& run,
                                             const std::vector<std::string>& deleted) {
  const Repository& w = run.open.workspace;
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(run.root);
  const Protection protection = Protection::load(run.root, w.workspace_id);
  std::vector<std::string> removed;
  std::size_t kept = 0;
  for (const std::string& path : deleted) {
    if (workspace::snapshot_revision(snapshots, path) < 1)
      continue;
    if (!workspace::safe_join(run.root, path))
      continue;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(run.root / path, ec)))
      continue;
    const bool checked_out = protection.checked_out(path);
    const bool modified =
        protection.edited(path) || workspace::is_modified_since_snapshot(run.root, path, snapshots);
    if (checked_out || modified) {
      log::warn(kFilesLogTarget, fmt::format("sync_files: server-deleted '{}' KEPT locally "
                                             "(checked_out={} modified={}) - resolve manually",
                                             path, checked_out, modified));
      ++kept;
      continue;
    }
    if (remove_server_deleted(run.root, path))
      removed.push_back(path);
  }
  if (!removed.empty() || kept > 0) {
    log::info(kFilesLogTarget, fmt::format("sync_files: deletion propagation - {} removed, {} kept "
                                           "(conflict)",
                                           removed.size(), kept));
  }
  if (!removed.empty()) {
    workspace::remove_snapshots(run.root, removed);
    std::lock_guard records(workspace_records_lock());
    workspace::update_checkouts(run.root, w.workspace_id, {}, removed);
    ChangelistStore store = load_changelist_store(run.root, w.workspace_id);
    prune_changelists(store.changelists, removed);
    save_changelist_store(run.root, w.workspace_id, store);
  }
  return removed;
}

asio::awaitable<void> deletion_propagation(SyncRun& run) {
  const Repository& w = run.open.workspace;
  CommandResult<std::vector<std::string>> deleted = co_await run.ctx.run_blocking([&] {
    return run.open.client.request_list<std::string>(
        "GET", "/api/files/" + common::encode_path_segment(w.id) + "/deletions");
  });
  if (!deleted) {
    log::warn(kFilesLogTarget,
              "sync_files: could not fetch server deletions (skipping propagation): " +
                  deleted.error().display_text());
    co_return;
  }
  if (deleted->empty())
    co_return;
  const std::vector<std::string> removed =
      co_await run.ctx.run_blocking([&] { return propagate_deletions(run, *deleted); });
  run.result.removed = removed.size();
}

// A forced sync overwrote the files it wrote: the user's own locks and the
// records of those files go too, as a revert would let them go.
asio::awaitable<void> give_up_written(SyncRun& run) {
  const Repository& w = run.open.workspace;
  const std::vector<std::string> written = written_paths(run);
  if (written.empty())
    co_return;
  const std::set<std::string> wrote(written.begin(), written.end());
  CommandResult<std::vector<LockEntry>> locks = co_await run.ctx.run_blocking(
      [&] { return run.open.client.get_locks(w.id, run.open.user_id); });
  std::vector<std::string> mine;
  if (locks) {
    for (const LockEntry& lock : *locks) {
      if (lock.is_owned && wrote.contains(lock.path))
        mine.push_back(lock.path);
    }
  }
  std::set<std::string> still_locked;
  if (!mine.empty()) {
    log::info(kFilesLogTarget,
              fmt::format("sync_files: Force sync - reverting {} locked file(s)", mine.size()));
    CommandResult<void> released =
        co_await run.ctx.run_blocking([&] { return run.open.client.release_locks(w.id, mine); });
    if (!released) {
      log::warn(kFilesLogTarget,
                "sync_files: Failed to revert locks: " + released.error().display_text());
      still_locked.insert(mine.begin(), mine.end());
    }
  }
  std::vector<std::string> let_go;
  for (const std::string& path : written) {
    if (!still_locked.contains(path))
      let_go.push_back(path);
  }
  co_await run.ctx.run_blocking([&] {
    std::lock_guard records(workspace_records_lock());
    workspace::update_checkouts(run.root, w.workspace_id, {}, let_go);
    ChangelistStore store = load_changelist_store(run.root, w.workspace_id);
    prune_changelists(store.changelists, let_go);
    save_changelist_store(run.root, w.workspace_id, store);
  });
}

asio::awaitable<void> finish(SyncRun& run) {
  const std::string& id = run.open.workspace.workspace_id;
  std::optional<std::int32_t> recorded;
  {
    auto state = co_await run.ctx.state->write();
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto raise = [&](Repository& repo) {
      repo.last_synced = now;
      if (run.new_revision && repo.last_synced_revision < *run.new_revision)
        repo.last_synced_revision = *run.new_revision;
      recorded = std::max(recorded.value_or(repo.last_synced_revision), repo.last_synced_revision);
    };
    if (state->current_repo && state->current_repo->workspace_id == id)
      raise(*state->current_repo);
    for (Repository& tab : state->open_tabs) {
      if (tab.workspace_id == id)
        raise(tab);
    }
  }
  co_await run.ctx.run_blocking([&] {
    if (run.new_revision) {
      const std::int32_t revision = std::max(*run.new_revision, recorded.value_or(0));
      std::error_code ec;
      if (fs::exists(workspace::workspace_config_path(run.root), ec))
        (void)workspace::set_last_synced_revision(run.root, revision);
    }
    workspace::snapshot_files_with_revisions(run.root, run.snapshots);
  });
}

}  // namespace

SingleRun& sync_runs() {
  static SingleRun runs;
  return runs;
}

asio::awaitable<CommandResult<SyncResult>> sync_files(CommandContext ctx,
                                                      std::optional<std::vector<std::string>> paths,
                                                      std::optional<bool> force) {
  std::optional<SingleRun::Ticket> ticket = sync_runs().try_start();
  if (!ticket) {
    co_return std::unexpected(CommandError::server_error(
        "A sync is already running; wait for it to finish before starting another"));
  }
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, false);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  CancelFlag cancel;
  {
    auto state = co_await ctx.state->read();
    cancel = state->download_cancel;
  }
  cancel->store(false);
  SyncRun run{ctx, std::move(*open), {}, cancel, force.value_or(false), {}, {}, std::nullopt};
  run.root = run.open.workspace.local_path;
  std::error_code ec;
  if (run.open.workspace.local_path.empty() || !fs::is_directory(run.root, ec)) {
    co_return std::unexpected(CommandError::repository_not_found(
        "No local path set. Please clone the repository first."));
  }
  const bool selective = paths && !paths->empty();
  if (selective) {
    if (auto safe = check_workspace_paths(run.open.workspace.local_path, *paths); !safe)
      co_return std::unexpected(std::move(safe.error()));
    if (auto done = co_await sync_path_list(run, *paths); !done)
      co_return std::unexpected(std::move(done.error()));
  } else {
    if (auto done = co_await sync_whole(run); !done)
      co_return std::unexpected(std::move(done.error()));
    co_await deletion_propagation(run);
  }
  if (run.force)
    co_await give_up_written(run);
  co_await finish(run);
  co_return std::move(run.result);
}

}  // namespace quarvane::desktop
