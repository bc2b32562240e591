// list_files, list_local_files and the local scan they share.
#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/core/log_targets.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/local_attributes.h"
#include "desktop/workspace/workspace_client.h"
#include "workspace/checkouts.h"
#include "workspace/ignore_rules.h"
#include "workspace/local_scan.h"
#include "workspace/server_path.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

struct LockHolder {
  std::string user;
  bool owned = false;
};

bool path_before(const ListingLocalFile& a, const ListingLocalFile& b) {
  return a.path < b.path;  // std::string compares bytes as unsigned char
}

// The server's rows in byte order of their paths, one per path: the later of
// two rows of one path, as the list gave them. A list already in order (as
// the server sends it) is left where it is.
void server_rows_in_order(std::vector<LocalFileEntry>& rows) {
  auto before = [](const LocalFileEntry& a, const LocalFileEntry& b) {
    return a.path < b.path;
  };
  if (std::adjacent_find(rows.begin(), rows.end(),
                         [&](const auto& a, const auto& b) { return !before(a, b); }) == rows.end())
    return;
  std::stable_sort(rows.begin(), rows.end(), before);
  std::size_t out = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].path == rows[i].path)
      continue;
    if (out != i)
      rows[out] = std::move(rows[i]);
    ++out;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(out), rows.end());
}

// Drops the server's rows whose path no sync would write (one reaching out
// of the workspace or into its metadata, or holding a character that would
// carry a line break or a terminal escape into the page), as the pending
// count and the downloads drop them, and says so once in the log.
void drop_unwritable_rows(std::vector<LocalFileEntry>& rows) {
  auto bad = [](const LocalFileEntry& row) {
    return !workspace::is_valid_server_path(row.path);
  };
  auto first = std::find_if(rows.begin(), rows.end(), bad);
  if (first == rows.end())
    return;
  const std::string example = first->path;
  const std::size_t before = rows.size();
  rows.erase(std::remove_if(first, rows.end(), bad), rows.end());
  log::warn(kFilesLogTarget,
            fmt::format("list_files: dropped {} server file(s) whose path no sync would write, "
                        "such as {:?}",
                        before - rows.size(), example));
}

// Merges `extra` (in byte order, no path of `rows`) into `rows` (in byte
// order) from the back, so no row moves more than once and no second list
// is made.
void merge_from_back(std::vector<LocalFileEntry>& rows, std::vector<LocalFileEntry>& extra) {
  std::size_t i = rows.size();
  std::size_t j = extra.size();
  rows.resize(rows.size() + extra.size());
  std::size_t k = rows.size();
  while (j > 0) {
    if (i > 0 && rows[i - 1].path > extra[j - 1].path) {
      rows[--k] = std::move(rows[--i]);
    } else {
      rows[--k] = std::move(extra[--j]);
    }
  }
}

// The kept locks the user no longer holds (released by a revert, the
// command line, an administrator) leave the record, so a later lock taken
// in another workspace is not read as this one's.
void forget_released_kept_locks(const fs::path& root, std::string_view workspace_id,
                                const std::vector<LockEntry>& locks) {
  const workspace::CheckedOutSet kept = workspace::load_kept_locks(root, workspace_id);
  if (kept.empty())
    return;
  std::set<std::string_view> held;
  for (const LockEntry& lock : locks) {
    if (lock.is_owned)
      held.insert(lock.path);
  }
  std::vector<std::string> released;
  for (const std::string& path : kept) {
    if (!held.contains(path))
      released.push_back(path);
  }
  if (released.empty())
    return;
  std::lock_guard records(workspace_records_lock());
  workspace::update_kept_locks(root, workspace_id, {}, released);
}

}  // namespace

std::vector<ListingLocalFile> scan_listing_files(const fs::path& root,
                                                 const workspace::IgnoreRules& rules) {
  std::vector<ListingLocalFile> files;
  if (!folder_readable(root))
    return files;
  std::vector<workspace::ScannedFile> scanned =
      workspace::scan_local_files_with_attributes(root, rules);
  files.reserve(scanned.size());
  for (workspace::ScannedFile& file : scanned) {
    ListingLocalFile& listed = files.emplace_back(ListingLocalFile{std::move(file.path), {}});
    if (file.attributes)
      listed.attributes = local_attributes_of(*file.attributes);
  }
  std::sort(files.begin(), files.end(), path_before);
  return files;
}

std::vector<LocalFileEntry> merge_file_listing(const fs::path& root, std::string_view workspace_id,
                                               const workspace::IgnoreRules& rules,
                                               ListingSources sources) {
  const bool server_failed = !sources.server_files.has_value();
  // The server's rows become the listing's where they lie; only the files
  // the disk alone holds are made anew and merged in.
  std::vector<LocalFileEntry> rows;
  if (sources.server_files)
    rows = std::move(*sources.server_files);
  drop_unwritable_rows(rows);
  server_rows_in_order(rows);
  std::vector<ListingLocalFile>& local = sources.local;
  if (!std::is_sorted(local.begin(), local.end(), path_before))
    std::sort(local.begin(), local.end(), path_before);
  local.erase(std::unique(local.begin(), local.end(),
                          [](const ListingLocalFile& a, const ListingLocalFile& b) {
                            return a.path == b.path;
                          }),
              local.end());
  std::unordered_map<std::string, LockHolder> locks;
  for (const LockEntry& lock : sources.locks)
    locks[lock.path] = LockHolder{lock.locked_by, lock.is_owned};

  // Only a file the user holds the lock of is asked whether it changed since
  // its snapshot: the others' entries are never kept.
  const workspace::FileSnapshots snapshots =
      workspace::load_snapshots(root, [&locks](std::string_view path) {
        if (locks.empty())
          return false;
        auto lock = locks.find(std::string(path));
        return lock != locks.end() && lock->second.owned;
      });
  const workspace::CheckedOutSet own = workspace::load_checkouts(root, workspace_id);
  const workspace::CheckedOutSet all = workspace::load_all_checkouts(root);
  const workspace::CheckedOutSet kept_locks = workspace::load_kept_locks(root, workspace_id);
  auto checked_out = [&](const std::string& path) {
    return own.contains(path) || all.contains(path);
  };

  // A server file, and what the disk holds of it (nothing: not there).
  auto server_row = [&](LocalFileEntry& row, ListingLocalFile* on_disk) {
    LocalAttributes* attributes = on_disk && on_disk->attributes ? &*on_disk->attributes : nullptr;
    if (auto lock = locks.find(row.path); lock != locks.end()) {
      row.is_locked = true;
      if (lock->second.owned) {
        row.locked_by = std::nullopt;
        const bool writable = attributes && !attributes->readonly;
        if (writable || checked_out(row.path))
          row.status = "locked";
        else
          row.lock_kept = kept_locks.contains(row.path);
      } else {
        row.status = "locked";
        row.locked_by = lock->second.user;
      }
    }
    if (on_disk) {
      if (attributes) {
        row.file_size = attributes->size;
        row.last_modified = std::move(attributes->last_modified);
      }
      if (row.is_locked && !row.locked_by)
        row.modified = workspace::is_modified_since_snapshot(root, row.path, snapshots);
      row.sync_status = "synced";
    } else {
      row.sync_status = "server_only";
    }
  };
  // A file only the disk holds.
  auto local_row = [&](ListingLocalFile& file) {
    LocalFileEntry row;
    const LocalAttributes* attributes = file.attributes ? &*file.attributes : nullptr;
    if (attributes) {
      row.file_size = attributes->size;
      row.last_modified = std::move(file.attributes->last_modified);
    }
    auto lock = locks.find(file.path);
    const bool own_lock = lock != locks.end() && lock->second.owned;
    if (server_failed) {
      // Unknown to a server we could not ask: not shown as new, so nothing
      // looks pending that may well be on the server.
      row.status = "tracked";
      row.sync_status = "synced";
    } else if (own_lock && (checked_out(file.path) || (attributes && !attributes->readonly))) {
      row.status = "locked";
      row.sync_status = "local_only";
      row.is_locked = true;
      row.modified = true;
    } else {
      row.status = "untracked";
      row.sync_status = "local_only";
      row.modified = true;
    }
    row.path = std::move(file.path);
    return row;
  };

  // Both lists are in byte order, so one pass pairs a server file with its
  // copy on disk; server files the rules drop close up as it goes.
  const bool with_local = folder_readable(root);
  std::vector<LocalFileEntry> local_only;
  std::size_t s = 0;
  std::size_t l = 0;
  std::size_t kept = 0;  // server files the rules keep, at the front of `rows`
  auto keep = [&](std::size_t index) {
    if (kept != index)
      rows[kept] = std::move(rows[index]);
    ++kept;
  };
  while (s < rows.size() || l < local.size()) {
    LocalFileEntry* server = s < rows.size() ? &rows[s] : nullptr;
    ListingLocalFile* disk = l < local.size() ? &local[l] : nullptr;
    if (server && disk && server->path == disk->path) {
      server_row(*server, disk);
      keep(s);
      ++s;
      ++l;
    } else if (server && (!disk || server->path < disk->path)) {
      if (!rules.is_ignored(server->path)) {
        server_row(*server, nullptr);
        keep(s);
      }
      ++s;
    } else {
      if (with_local)
        local_only.push_back(local_row(*disk));
      ++l;
    }
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  merge_from_back(rows, local_only);
  log::debug(kFilesLogTarget,
             fmt::format("list_files: Got {} server files (after ignore filter)", kept));
  const auto eligible = std::count_if(rows.begin(), rows.end(), [](const LocalFileEntry& r) {
    return r.is_locked && !r.locked_by;
  });
  log::debug(kFilesLogTarget, fmt::format("list_files: {} files eligible for checkin", eligible));
  return rows;
}

asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> list_files(CommandContext ctx) {
  CommandResult<WorkspaceClient> open = co_await workspace_client(ctx);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  const fs::path root = open->repo.local_path;
  if (!root.empty() && !folder_readable(root))
    co_return std::unexpected(CommandError::workspace_folder_missing(open->repo.local_path));

  // The two requests run beside the scan, each with its own client (a
  // client serves one thread at a time); the listing waits for all three.
  using Files = CommandResult<std::vector<LocalFileEntry>>;
  using Locks = CommandResult<std::vector<LockEntry>>;
  const std::string repo_id = open->repo.id;
  const std::optional<std::string> user_id = open->user_id;
  auto fetched = co_await ctx.run_blocking([&] {
    std::future<Files> files = std::async(std::launch::async, [client = open->client, &repo_id] {
      return client.list_files(repo_id);
    });
    std::future<Locks> locks = std::async(
        std::launch::async,
        [client = open->client, &repo_id, &user_id] { return client.get_locks(repo_id, user_id); });
    workspace::IgnoreRules rules = workspace::load_ignore_rules(root);
    std::vector<ListingLocalFile> local = scan_listing_files(root, rules);
    return std::tuple<Files, Locks, workspace::IgnoreRules, std::vector<ListingLocalFile>>(
        files.get(), locks.get(), std::move(rules), std::move(local));
  });
  auto& [files, locks, rules, local] = fetched;

  ListingSources sources;
  if (files) {
    sources.server_files = std::move(*files);
  } else {
    log::warn(kFilesLogTarget,
              "list_files: Server fetch failed, local-only files will be shown as tracked to "
              "avoid false pending");
  }
  const std::string workspace_id = open->repo.workspace_id;
  if (locks) {
    log::debug(kFilesLogTarget, fmt::format("list_files: Got {} locks, current_user_id={}",
                                            locks->size(), user_id.value_or("none")));
    co_await ctx.run_blocking([&] { forget_released_kept_locks(root, workspace_id, *locks); });
    sources.locks = std::move(*locks);
  } else {
    log::warn(kFilesLogTarget,
              fmt::format("list_files: Failed to get locks: {}", locks.error().display_text()));
  }
  sources.local = std::move(local);
  co_return co_await ctx.run_blocking(
      [&] { return merge_file_listing(root, workspace_id, rules, std::move(sources)); });
}

asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> list_local_files(CommandContext ctx) {
  fs::path root;
  {
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::repository_not_found("No repository open"));
    root = state->current_repo->local_path;
  }
  co_return co_await ctx.run_blocking([&] {
    std::vector<LocalFileEntry> rows;
    std::vector<ListingLocalFile> files =
        scan_listing_files(root, workspace::load_ignore_rules(root));
    rows.reserve(files.size());
    for (ListingLocalFile& file : files) {
      LocalFileEntry& row = rows.emplace_back();
      row.path = std::move(file.path);
      row.status = "local";
      row.sync_status = "pending";
      if (file.attributes) {
        row.file_size = file.attributes->size;
        row.last_modified = std::move(file.attributes->last_modified);
      }
    }
    return rows;
  });
}

}  // namespace quarvane::desktop
