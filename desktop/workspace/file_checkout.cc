// checkout_files: takes the server's locks, then makes the files the user
// now holds writable and records them as checked out, in the default
// changelist, with fresh snapshots.
#include "common/log.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/open_workspace_client.h"
#include "desktop/workspace/owned_checkouts.h"
#include "desktop/workspace/readonly_passes.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {
namespace {}  // namespace

asio::awaitable<CommandResult<void>> checkout_files(CommandContext ctx,
                                                    std::vector<std::string> paths) {
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, false);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  const Repository& workspace = open->workspace;
  // Runs before the first lock request, so one bad path refuses the whole call and leaves no lock
  // behind.
  if (auto safe = check_workspace_paths(workspace.local_path, paths); !safe)
    co_return std::unexpected(std::move(safe.error()));

  // The lambda may capture locals by reference because the coroutine frame outlives the awaited
  // work. Refused locks arrive as a count in `failed`, not as an error.
  CommandResult<LockCounts> counts =
      co_await ctx.run_blocking([&] { return open->client.checkout(workspace.id, paths); });
  if (!counts)
    co_return std::unexpected(std::move(counts.error()));
  log::debug(kFilesLogTarget, "checkout_files: acquired=" + std::to_string(counts->acquired) +
                                  ", failed=" + std::to_string(counts->failed));

  // The counts don't tell which paths were refused, so the holders are resolved here; an error
  // ends the command before any local file or record changes.
  CommandResult<std::vector<std::string>> owned = co_await ctx.run_blocking([&] {
    return owned_checkouts_or_error(open->client, workspace.id, paths, counts->failed,
                                    open->username);
  });
  if (!owned)
    co_return std::unexpected(std::move(owned.error()));
  // A partial result still succeeds: with two paths asked for and one owned, this logs "1 of 2"
  // and carries on with the one.
  if (owned->size() < paths.size()) {
    log::warn(kFilesLogTarget, "checkout_files: " + std::to_string(paths.size() - owned->size()) +
                                   " of " + std::to_string(paths.size()) +
                                   " path(s) are locked by another user and were not checked out");
  }

  const std::filesystem::path root = workspace.local_path;
  co_await ctx.run_blocking([&] {
    checkout_clear_readonly(root, *owned);
    // Held from here to the end of the lambda, so the changelist store is loaded, changed and
    // saved with no other command's write in between. Loading it earlier could overwrite that
    // write.
    std::lock_guard records(workspace_records_lock());
    workspace::update_checkouts(root, workspace.workspace_id, *owned, {});
    ChangelistStore store = load_changelist_store(root, workspace.workspace_id);
    changelist_paths_filter(store.changelists, *owned);
    save_changelist_store(root, workspace.workspace_id, store);
    // Gives later modification checks their baseline for the files just checked out.
    workspace::snapshot_files(root, *owned);
  });
  co_return CommandResult<void>{};
}

}  // namespace quarvane::desktop
