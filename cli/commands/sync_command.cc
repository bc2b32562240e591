#include "cli/commands/sync_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/commands/log_targets.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "cli/workspace/ignore_warnings.h"
#include "cli/workspace/path_resolution.h"
#include "common/file_attributes.h"
#include "common/log.h"
#include "common/url_encoding.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::int32_t revision;
};

CliResult<std::vector<std::string>> fetch_deletions(const ApiClient& api,
                                                    std::string_view repo_id) {
  HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("/api/files/{}/deletions", common::encode_path_segment(repo_id));
  auto response = api.send(std::move(request));
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  }
  auto decoded = decode_path_list(response->body);
  if (!decoded) {
    return std::unexpected(format_error_chain(HttpFailure::decode(decoded.error().text())));
  }
  return decoded->data.value_or(std::vector<std::string>{});
}

void remove_empty_parents(const fs::path& root, fs::path folder) {
  std::error_code ec;
  while (!folder.empty() && folder.lexically_normal() != root.lexically_normal() &&
         folder.has_relative_path()) {
    // A link is the user's, not an emptied folder: the climb stops there.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory)
      return;
    if (!fs::remove(folder, ec) || ec)
      return;  // not empty, or any failure
    folder = folder.parent_path();
  }
}

// The server's live files with their revisions, and the revision the
// workspace is at once it holds them.
struct Listing {
  std::vector<Entry> entries;
  std::int32_t target_revision = 0;
};

CliResult<Listing> fetch_listing(ApiClient& api, const std::string& repo_id, bool json) {
  std::optional<ProgressDisplay> checking;
  if (!json)
    checking = spinner("Checking for updates...");
  // Each record becomes its row as it is read: a listing of a million files
  // is never held as records beside its rows.
  Listing listing;
  auto listed = api.list_files_each(repo_id, [&listing](ListedServerFile& file) {
    // A deletion is a revision too: the newest may be one, and the workspace
    // is at it once the deletion has been seen.
    if (file.is_deleted) {
      listing.target_revision =
          std::max(listing.target_revision, file.current_revision.value_or(0));
      return;
    }
    if (!workspace::is_valid_server_path(file.path)) {
      log::warn(kSyncLogTarget, "sync: skipping invalid server path " + file.path);
      return;
    }
    std::int32_t revision = file.current_revision.value_or(0);
    listing.target_revision = std::max(listing.target_revision, revision);
    listing.entries.push_back({std::move(file.path), revision});
  });
  if (!listed)
    return std::unexpected(listed.error());
  if (checking)
    checking->finish_and_clear();
  listing.entries.shrink_to_fit();
  return listing;
}

// The revision each listed file's snapshot records (0 without one), by the
// listing's order, and how many entries the file holds. The snapshot file is
// read entry by entry into this one number per row, so its map of every path
// is never built beside the listing; a file that cannot be read leaves every
// row at 0, as an empty one does.
struct ListedSnapshots {
  std::vector<std::int32_t> revision_of_row;
  std::size_t held = 0;
};

// Orders row numbers by their rows' paths, and finds a path among them.
struct RowPathOrder {
  const std::vector<Entry>* entries;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    return (*entries)[a].path < (*entries)[b].path;
  }
  bool operator()(std::uint32_t a, std::string_view b) const { return (*entries)[a].path < b; }
  bool operator()(std::string_view a, std::uint32_t b) const { return a < (*entries)[b].path; }
};

ListedSnapshots listed_snapshots(const std::vector<Entry>& entries, const fs::path& root) {
  std::vector<std::uint32_t> by_path(entries.size());
  for (std::uint32_t i = 0; i < by_path.size(); ++i)
    by_path[i] = i;
  const RowPathOrder order{&entries};
  std::sort(by_path.begin(), by_path.end(), order);
  ListedSnapshots listed;
  listed.revision_of_row.assign(entries.size(), 0);
  const bool read = workspace::visit_snapshot_file(
      root, [&](std::string_view path, const workspace::FileSnapshot& snapshot) {
        ++listed.held;
        // A path given twice keeps its later entry.
        auto [first, last] = std::equal_range(by_path.begin(), by_path.end(), path, order);
        for (auto row = first; row != last; ++row)
          listed.revision_of_row[*row] = snapshot.revision;
      });
  if (!read) {
    std::fill(listed.revision_of_row.begin(), listed.revision_of_row.end(), 0);
    listed.held = 0;
  }
  return listed;
}

// Which listed files to download, and why the others stay as they are.
struct SyncPlan {
  std::vector<const Entry*> to_download;
  std::vector<std::string> held_back;  // checked out or writable: may hold an edit
  std::size_t ignored = 0;
  std::size_t skipped = 0;  // nothing committed, or already at the revision
};

SyncPlan plan_downloads(const Listing& listing, const fs::path& root,
                        const workspace::IgnoreRules& ignore,
                        const std::vector<std::int32_t>& snapshot_revision,
                        const workspace::CheckedOutSet& checked_out, bool force) {
  SyncPlan plan;
  for (std::size_t row = 0; row < listing.entries.size(); ++row) {
    const Entry& entry = listing.entries[row];
    if (ignore.is_ignored(entry.path)) {
      ++plan.ignored;
    } else if (entry.revision <= 0) {
      ++plan.skipped;
    } else if (checked_out.contains(entry.path)) {
      plan.held_back.push_back(entry.path);
    } else {
      auto readonly = common::is_readonly(local_file(root, entry.path));
      if (!readonly) {
        plan.to_download.push_back(&entry);
      } else if (!*readonly) {
        plan.held_back.push_back(entry.path);
      } else if (force) {
        plan.to_download.push_back(&entry);
      } else {
        if (snapshot_revision[row] < entry.revision) {
          plan.to_download.push_back(&entry);
        } else {
          ++plan.skipped;
        }
      }
    }
  }
  return plan;
}

void report_held_back(const std::vector<std::string>& held_back) {
  if (held_back.empty())
    return;
  print_err(fmt::format(
      "Note: {} checked-out/modified file(s) skipped, local edits are never overwritten "
      "(use 'quarvane revert' to discard them):",
      held_back.size()));
  for (const std::string& path : held_back)
    print_err("  " + path);
}

struct Downloads {
  std::vector<std::string> downloaded;
  std::vector<std::string> failed;
  std::optional<FailedDownload> first_failure;
};

// Downloads the planned files, saving their snapshots as it goes; a file
// that fails is warned of and the others go on.
Downloads download_planned(ApiClient& api, const workspace::LoadedWorkspace& workspace,
                           const std::vector<const Entry*>& to_download, std::size_t snapshots_held,
                           bool json) {
  const fs::path& root = workspace.root;
  std::optional<ProgressDisplay> bar;
  if (!json && !to_download.empty())
    bar = progress_bar(to_download.size());
  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  std::size_t pending = 0;
  Downloads done;
  for (const Entry* entry : to_download) {
    if (bar)
      bar->set_message(entry->path);
    CliResult<void> written = download_server_file(api, workspace.repository_id, root, entry->path,
                                                   entry->revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, root, entry->path, entry->revision);
      done.downloaded.push_back(entry->path);
      if (++pending >= snapshot_save_interval(snapshots_held + done.downloaded.size())) {
        folders.flush();
        workspace::save_snapshots(root, changes);
        changes = workspace::SnapshotChangeSet();
        pending = 0;
      }
    } else {
      print_err("Warning: failed to download " + entry->path + ": " + written.error().message());
      if (!done.first_failure)
        done.first_failure = FailedDownload{entry->path, written.error().message()};
      done.failed.push_back(entry->path);
    }
    if (bar)
      bar->inc();
  }
  if (bar)
    bar->finish_and_clear();
  folders.flush();
  workspace::save_snapshots(root, changes);
  return done;
}

// Removes the files the server deleted that this workspace holds unchanged
// since it downloaded them; the paths removed. A failure to ask the server
// leaves every file in place.
std::vector<std::string> remove_server_deletions(const ApiClient& api,
                                                 const workspace::LoadedWorkspace& workspace) {
  const fs::path& root = workspace.root;
  std::vector<std::string> removed;
  auto deletions = fetch_deletions(api, workspace.repository_id);
  if (!deletions) {
    log::warn(kSyncLogTarget, "sync: could not fetch server deletions (skipping propagation): " +
                                  deletions.error().message());
    return removed;
  }
  // Only the deleted paths' snapshots are asked about.
  std::vector<std::string_view> deleted(deletions->begin(), deletions->end());
  std::sort(deleted.begin(), deleted.end());
  const workspace::FileSnapshots snapshots =
      workspace::load_snapshots(root, [&deleted](std::string_view path) {
        return std::binary_search(deleted.begin(), deleted.end(), path);
      });
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(root, workspace.workspace_id);
  for (const std::string& path : *deletions) {
    auto snapshot = snapshots.files.find(path);
    if (snapshot == snapshots.files.end() || snapshot->second.revision <= 0)
      continue;
    if (!workspace::is_valid_server_path(path))
      continue;
    // A deletion reaches the disk by the same road as a write, so it
    // passes the same guard: no link may lead it out of the workspace.
    if (auto inside = workspace::check_server_deletion(root, path); !inside) {
      print_err("Warning: " + CliError::from(inside.error()).message());
      continue;
    }
    fs::path file = local_file(root, path);
    auto stamp = local_stamp(file);
    if (!stamp)
      continue;
    if (checked_out.contains(path))
      continue;
    if (stamp->size != snapshot->second.size || stamp->mtime_ms != snapshot->second.mtime_ms)
      continue;
    workspace::clear_readonly(file);
    std::error_code ec;
    fs::remove(file, ec);
    if (fs::exists(fs::symlink_status(file, ec)))
      continue;
    removed.push_back(path);
    remove_empty_parents(root, file.parent_path());
  }
  if (!removed.empty()) {
    workspace::remove_snapshots(root, removed);
    if (!workspace.workspace_id.empty())
      workspace::update_checkouts(root, workspace.workspace_id, {}, removed);
  }
  return removed;
}

// The revision the workspace is at after the sync: the target when every
// file arrived, else the one it was at.
std::int32_t advance_revision(const workspace::LoadedWorkspace& workspace,
                              std::int32_t target_revision, bool any_failed) {
  // With files missing the workspace is not at the target revision; the run
  // ends in an error once it has said what it did.
  if (any_failed || target_revision <= workspace.last_synced_revision)
    return workspace.last_synced_revision;
  auto recorded = workspace::set_last_synced_revision(workspace.root, target_revision);
  if (recorded)
    return *recorded;
  log::warn(kSyncLogTarget, "sync: failed to advance last_synced_revision: " +
                                CliError::from(recorded.error()).message());
  return workspace.last_synced_revision;
}

}  // namespace

std::size_t snapshot_save_interval(std::size_t entries) {
  return std::max(kSnapshotSaveInterval, entries / kSnapshotSaveDivisor);
}

CliResult<void> run_sync(const SyncArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;
  const fs::path& root = workspace.root;

  auto listing = fetch_listing(api, workspace.repository_id, args.json);
  if (!listing)
    return std::unexpected(listing.error());
  const std::size_t total = listing->entries.size();
  workspace::IgnoreRules ignore = load_ignore_rules(root, std::cerr);
  std::size_t snapshots_held = 0;
  SyncPlan plan;
  {
    const ListedSnapshots snapshots = listed_snapshots(listing->entries, root);
    const workspace::CheckedOutSet checked_out =
        workspace::load_checkouts(root, workspace.workspace_id);
    snapshots_held = snapshots.held;
    plan =
        plan_downloads(*listing, root, ignore, snapshots.revision_of_row, checked_out, args.force);
  }
  report_held_back(plan.held_back);
  const Downloads done =
      download_planned(api, workspace, plan.to_download, snapshots_held, args.json);
  const std::vector<std::string> removed = remove_server_deletions(api, workspace);
  const std::int32_t revision =
      advance_revision(workspace, listing->target_revision, !done.failed.empty());

  const std::size_t skipped_total = plan.skipped + plan.held_back.size() + plan.ignored;
  if (args.json) {
    print_pretty_json(JsonValue::ordered({{"downloaded", done.downloaded.size()},
                                          {"skipped", skipped_total},
                                          {"total", total},
                                          {"skipped_checked_out", plan.held_back},
                                          {"failed", done.failed},
                                          {"new_revision", revision},
                                          {"removed", removed.size()},
                                          {"downloaded_paths", done.downloaded},
                                          {"removed_paths", removed}}));
  } else if (done.downloaded.empty() && removed.empty() && done.failed.empty()) {
    print_out(fmt::format("Already up to date (revision {})", revision));
  } else {
    print_out(
        fmt::format("{} file(s) downloaded, {} removed, {} skipped ({} checked out, {} failed), "
                    "now at revision {}",
                    done.downloaded.size(), removed.size(), skipped_total, plan.held_back.size(),
                    done.failed.size(), revision));
  }
  if (done.first_failure) {
    return std::unexpected(downloads_failed(
        done.failed.size(), "they will be retried on the next sync", *done.first_failure));
  }
  return {};
}

}  // namespace quarvane::cli
