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
#include "cli/app/output.h"
#include "cli/app/progress.h"
#include "cli/commands/command_support.h"
#include "cli/workspace/ignore_warnings.h"
#include "cli/workspace/path_resolution.h"
#include "common/file_attributes.h"
#include "common/log.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quarvane::commands::sync";

struct Entry {
  std::string path;
  std::int32_t revision;
};

CliResult<std::vector<std::string>> fetch_deletions(const ApiClient& api,
                                                    std::string_view repo_id) {
  HttpRequest request;
  request.method = "GET";
  request.url = fmt::format("/api/files/{}/deletions", percent_encode(repo_id));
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

  std::optional<ProgressDisplay> checking;
  if (!args.json)
    checking = spinner("Checking for updates...");
  auto files = api.list_files(workspace.repository_id);
  if (!files)
    return std::unexpected(files.error());
  if (checking)
    checking->finish_and_clear();

  std::vector<Entry> listing;
  listing.reserve(files->size());
  std::int32_t target_revision = 0;
  for (ListedServerFile& file : *files) {
    // A deletion is a revision too: the newest may be one, and the workspace
    // is at it once the deletion has been seen.
    if (file.is_deleted) {
      target_revision = std::max(target_revision, file.current_revision.value_or(0));
      continue;
    }
    if (!workspace::is_valid_server_path(file.path)) {
      log::warn(kTarget, "sync: skipping invalid server path " + file.path);
      continue;
    }
    std::int32_t revision = file.current_revision.value_or(0);
    target_revision = std::max(target_revision, revision);
    listing.push_back({std::move(file.path), revision});
  }
  *files = {};  // the listing is in `listing` now: let its memory go
  const std::size_t total = listing.size();

  workspace::IgnoreRules ignore = load_ignore_rules(root, std::cerr);
  workspace::FileSnapshots snapshots = workspace::load_snapshots(root);
  workspace::CheckedOutSet checked_out = workspace::load_checkouts(root, workspace.workspace_id);

  std::size_t ignored = 0;
  std::size_t skipped = 0;
  std::vector<std::string> held_back;
  std::vector<const Entry*> to_download;
  for (const Entry& entry : listing) {
    if (ignore.is_ignored(entry.path)) {
      ++ignored;
    } else if (entry.revision <= 0) {
      ++skipped;
    } else if (checked_out.contains(entry.path)) {
      held_back.push_back(entry.path);
    } else {
      auto readonly = common::is_readonly(local_file(root, entry.path));
      if (!readonly) {
        to_download.push_back(&entry);
      } else if (!*readonly) {
        held_back.push_back(entry.path);
      } else if (args.force) {
        to_download.push_back(&entry);
      } else {
        auto snapshot = snapshots.files.find(entry.path);
        std::int32_t have = snapshot == snapshots.files.end() ? 0 : snapshot->second.revision;
        if (have < entry.revision) {
          to_download.push_back(&entry);
        } else {
          ++skipped;
        }
      }
    }
  }

  if (!held_back.empty()) {
    print_err(fmt::format(
        "Note: {} checked-out/modified file(s) skipped, local edits are never overwritten "
        "(use 'quarvane revert' to discard them):",
        held_back.size()));
    for (const std::string& path : held_back)
      print_err("  " + path);
  }

  std::optional<ProgressDisplay> bar;
  if (!args.json && !to_download.empty())
    bar = progress_bar(to_download.size());
  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  std::size_t pending = 0;
  std::vector<std::string> downloaded;
  std::vector<std::string> failed;
  std::optional<FailedDownload> first_failure;
  for (const Entry* entry : to_download) {
    if (bar)
      bar->set_message(entry->path);
    CliResult<void> written = download_server_file(api, workspace.repository_id, root, entry->path,
                                                   entry->revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, root, entry->path, entry->revision);
      downloaded.push_back(entry->path);
      if (++pending >= snapshot_save_interval(snapshots.files.size() + downloaded.size())) {
        folders.flush();
        workspace::save_snapshots(root, changes);
        changes = workspace::SnapshotChangeSet();
        pending = 0;
      }
    } else {
      print_err("Warning: failed to download " + entry->path + ": " + written.error().message());
      if (!first_failure)
        first_failure = FailedDownload{entry->path, written.error().message()};
      failed.push_back(entry->path);
    }
    if (bar)
      bar->inc();
  }
  if (bar)
    bar->finish_and_clear();
  folders.flush();
  workspace::save_snapshots(root, changes);

  snapshots = workspace::load_snapshots(root);
  checked_out = workspace::load_checkouts(root, workspace.workspace_id);
  std::vector<std::string> removed;
  auto deletions = fetch_deletions(api, workspace.repository_id);
  if (!deletions) {
    log::warn(kTarget, "sync: could not fetch server deletions (skipping propagation): " +
                           deletions.error().message());
  } else {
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
      if (!workspace.workspace_id.empty()) {
        workspace::update_checkouts(root, workspace.workspace_id, {}, removed);
      }
    }
  }

  // With files missing the workspace is not at the target revision; the run
  // ends in the error below once it has said what it did.
  std::int32_t revision = workspace.last_synced_revision;
  if (failed.empty() && target_revision > workspace.last_synced_revision) {
    if (auto recorded = workspace::set_last_synced_revision(root, target_revision); recorded) {
      revision = *recorded;
    } else {
      log::warn(kTarget, "sync: failed to advance last_synced_revision: " +
                             CliError::from(recorded.error()).message());
    }
  }

  const std::size_t skipped_total = skipped + held_back.size() + ignored;
  if (args.json) {
    print_pretty_json(JsonValue::ordered({{"downloaded", downloaded.size()},
                                          {"skipped", skipped_total},
                                          {"total", total},
                                          {"skipped_checked_out", held_back},
                                          {"failed", failed},
                                          {"new_revision", revision},
                                          {"removed", removed.size()},
                                          {"downloaded_paths", downloaded},
                                          {"removed_paths", removed}}));
  } else if (downloaded.empty() && removed.empty() && failed.empty()) {
    print_out(fmt::format("Already up to date (revision {})", revision));
  } else {
    print_out(
        fmt::format("{} file(s) downloaded, {} removed, {} skipped ({} checked out, {} failed), "
                    "now at revision {}",
                    downloaded.size(), removed.size(), skipped_total, held_back.size(),
                    failed.size(), revision));
  }
  if (first_failure) {
    return std::unexpected(
        downloads_failed(failed.size(), "they will be retried on the next sync", *first_failure));
  }
  return {};
}

}  // namespace quarvane::cli
