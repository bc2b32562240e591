// list_files, list_local_files and the local scan they share.
#include <algorithm>
#include <future>
#include <unordered_map>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/local_attributes.h"
#include "desktop/workspace/workspace_client.h"
#include "workspace/checkouts.h"
#include "workspace/ignore_rules.h"
#include "workspace/local_scan.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quarvane_desktop::commands::files";

struct LockHolder {
  std::string user;
  bool owned = false;
};

void sort_by_path(std::vector<LocalFileEntry>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const LocalFileEntry& a, const LocalFileEntry& b) {
    return a.path < b.path;  // std::string compares bytes as unsigned char
  });
}

}  // namespace

std::unordered_set<std::string> scan_local_file_set(const fs::path& root) {
  if (!folder_readable(root))
    return {};
  std::vector<std::string> paths = workspace::scan_local_files(root);
  return {std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end())};
}

std::vector<LocalFileEntry> merge_file_listing(const fs::path& root, std::string_view workspace_id,
                                               ListingSources sources) {
  const workspace::IgnoreRules rules = workspace::load_ignore_rules(root);
  const bool server_failed = !sources.server_files.has_value();
  std::vector<LocalFileEntry> server_rows;
  if (sources.server_files) {
    for (LocalFileEntry& row : *sources.server_files) {
      if (!rules.is_ignored(row.path))
        server_rows.push_back(std::move(row));
    }
  }
  log::debug(kLogTarget, fmt::format("list_files: Got {} server files (after ignore filter)",
                                     server_rows.size()));
  std::unordered_map<std::string, LockHolder> locks;
  for (const LockEntry& lock : sources.locks)
    locks[lock.path] = LockHolder{lock.locked_by, lock.is_owned};

  const workspace::FileSnapshots snapshots = workspace::load_snapshots(root);
  const workspace::CheckedOutSet own = workspace::load_checkouts(root, workspace_id);
  const workspace::CheckedOutSet all = workspace::load_all_checkouts(root);
  auto checked_out = [&](const std::string& path) {
    return own.contains(path) || all.contains(path);
  };

  std::unordered_map<std::string, LocalFileEntry> result;
  result.reserve(server_rows.size() + sources.local.size());
  for (LocalFileEntry& row : server_rows) {
    const bool on_disk = sources.local.contains(row.path);
    const std::optional<LocalAttributes> attributes =
        on_disk ? local_attributes(root / row.path) : std::nullopt;
    if (auto lock = locks.find(row.path); lock != locks.end()) {
      row.is_locked = true;
      if (lock->second.owned) {
        row.locked_by = std::nullopt;
        const bool writable = attributes && !attributes->readonly;
        if (writable || checked_out(row.path))
          row.status = "locked";
      } else {
        row.status = "locked";
        row.locked_by = lock->second.user;
      }
    }
    if (on_disk) {
      if (attributes) {
        row.file_size = attributes->size;
        row.last_modified = attributes->last_modified;
      }
      if (row.is_locked && !row.locked_by)
        row.modified = workspace::is_modified_since_snapshot(root, row.path, snapshots);
      row.sync_status = "synced";
    } else {
      row.sync_status = "server_only";
    }
    std::string key = row.path;
    result.insert_or_assign(std::move(key), std::move(row));
  }

  if (folder_readable(root)) {
    std::unordered_set<std::string> server_paths;
    server_paths.reserve(result.size());
    for (const auto& [path, row] : result)
      server_paths.insert(path);
    for (const std::string& path : sources.local) {
      if (server_paths.contains(path))
        continue;
      LocalFileEntry row;
      row.path = path;
      const std::optional<LocalAttributes> attributes = local_attributes(root / path);
      if (attributes) {
        row.file_size = attributes->size;
        row.last_modified = attributes->last_modified;
      }
      auto lock = locks.find(path);
      const bool own_lock = lock != locks.end() && lock->second.owned;
      if (server_failed) {
        // Unknown to a server we could not ask: not shown as new, so nothing
        // looks pending that may well be on the server.
        row.status = "tracked";
        row.sync_status = "synced";
      } else if (own_lock && (checked_out(path) || (attributes && !attributes->readonly))) {
        row.status = "locked";
        row.sync_status = "local_only";
        row.is_locked = true;
        row.modified = true;
      } else {
        row.status = "untracked";
        row.sync_status = "local_only";
        row.modified = true;
      }
      result.insert_or_assign(path, std::move(row));
    }
  }

  std::vector<LocalFileEntry> rows;
  rows.reserve(result.size());
  for (auto& [path, row] : result)
    rows.push_back(std::move(row));
  sort_by_path(rows);
  const auto eligible = std::count_if(rows.begin(), rows.end(), [](const LocalFileEntry& r) {
    return r.is_locked && !r.locked_by;
  });
  log::debug(kLogTarget, fmt::format("list_files: {} files eligible for checkin", eligible));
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
    std::unordered_set<std::string> local = scan_local_file_set(root);
    return std::tuple<Files, Locks, std::unordered_set<std::string>>(files.get(), locks.get(),
                                                                     std::move(local));
  });
  auto& [files, locks, local] = fetched;

  ListingSources sources;
  if (files) {
    sources.server_files = std::move(*files);
  } else {
    log::warn(kLogTarget,
              "list_files: Server fetch failed, local-only files will be shown as tracked to "
              "avoid false pending");
  }
  if (locks) {
    log::debug(kLogTarget, fmt::format("list_files: Got {} locks, current_user_id={}",
                                       locks->size(), user_id.value_or("none")));
    sources.locks = std::move(*locks);
  } else {
    log::warn(kLogTarget,
              fmt::format("list_files: Failed to get locks: {}", locks.error().display_text()));
  }
  sources.local = std::move(local);
  const std::string workspace_id = open->repo.workspace_id;
  co_return co_await ctx.run_blocking(
      [&] { return merge_file_listing(root, workspace_id, std::move(sources)); });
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
    if (!folder_readable(root))
      return rows;
    for (std::string& path : workspace::scan_local_files(root)) {
      LocalFileEntry row;
      row.status = "local";
      row.sync_status = "pending";
      if (std::optional<LocalAttributes> attributes = local_attributes(root / path)) {
        row.file_size = attributes->size;
        row.last_modified = std::move(attributes->last_modified);
      }
      row.path = std::move(path);
      rows.push_back(std::move(row));
    }
    sort_by_path(rows);
    return rows;
  });
}

}  // namespace quarvane::desktop
