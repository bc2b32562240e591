// revert_files: gives the files back their server version and lets them go.
//
// A committed file whose content differs from what was last synced, or that
// is missing or out of date, gets the server's current revision first
// (through a temporary file beside it). Only then are its lock released and
// its record, changelist entry and read-only bit set; a file whose restore
// failed keeps its edit, lock and record, and the command says so. A file
// the server has never had keeps its content and stays writable: it is
// nowhere else, and a read-only file counts as holding no edit.
#include <map>

#include "common/log.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/open_workspace_client.h"
#include "desktop/workspace/readonly_passes.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

struct RevertPlan {
  std::vector<workspace::SnapshotEntry> committed;  // revision to record (0: keep)
  std::vector<std::string> never_committed;
  std::vector<std::string> failed;
  std::string first_failure;

  std::vector<std::string> released() const {
    std::vector<std::string> out = never_committed;
    for (const auto& [path, revision] : committed)
      out.push_back(path);
    return out;
  }
};

bool needs_restore(const fs::path& root, const std::string& path, std::int32_t revision,
                   const workspace::FileSnapshots& snapshots) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root / path, ec)))
    return true;
  return workspace::is_modified_since_snapshot(root, path, snapshots) ||
         workspace::snapshot_revision(snapshots, path) < revision;
}

// Blocking: one download per file to restore.
RevertPlan restore_server_versions(const ApiClient& client, const Repository& workspace,
                                   const std::vector<std::string>& paths,
                                   const std::vector<LocalFileEntry>& status) {
  const fs::path root = workspace.local_path;
  // A file the server holds content of is known by its revision; the state
  // word only says how the server sees it ("pristine", "locked", "modified",
  // "out_of_date", ...), and of those only "deleted" has no content to
  // restore.
  std::map<std::string, std::int32_t, std::less<>> revisions;
  for (const LocalFileEntry& entry : status) {
    if (entry.version > 0 && entry.status != "deleted")
      revisions[entry.path] = entry.version;
  }
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(root);
  RevertPlan plan;
  for (const std::string& path : paths) {
    auto known = revisions.find(path);
    if (known == revisions.end()) {
      plan.never_committed.push_back(path);
      continue;
    }
    const std::int32_t revision = known->second;
    if (!needs_restore(root, path, revision, snapshots)) {
      plan.committed.emplace_back(path, 0);
      continue;
    }
    std::string failure;
    CommandResult<std::vector<std::uint8_t>> bytes =
        client.download_content(workspace.id, path, revision);
    if (!bytes) {
      failure = bytes.error().display_text();
    } else if (auto written = workspace::write_server_file(root, path, *bytes); !written) {
      failure = written.error().text();
    }
    if (failure.empty()) {
      plan.committed.emplace_back(path, revision);
      continue;
    }
    log::warn(kFilesLogTarget, "revert_files: could not restore " + path + ": " + failure);
    if (plan.failed.empty())
      plan.first_failure = path + ": " + failure;
    plan.failed.push_back(path);
  }
  return plan;
}

}  // namespace

asio::awaitable<CommandResult<void>> revert_files(CommandContext ctx,
                                                  std::vector<std::string> paths) {
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, false);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  const Repository& workspace = open->workspace;
  if (auto safe = check_workspace_paths(workspace.local_path, paths); !safe)
    co_return std::unexpected(std::move(safe.error()));

  CommandResult<std::vector<LocalFileEntry>> status =
      co_await ctx.run_blocking([&] { return open->client.file_status(workspace.id, paths); });
  if (!status)
    co_return std::unexpected(std::move(status.error()));
  const RevertPlan plan = co_await ctx.run_blocking(
      [&] { return restore_server_versions(open->client, workspace, paths, *status); });

  const std::vector<std::string> released = plan.released();
  if (!released.empty()) {
    CommandResult<void> done = co_await ctx.run_blocking(
        [&] { return open->client.release_locks(workspace.id, released); });
    if (!done)
      co_return std::unexpected(std::move(done.error()));
  }

  const fs::path root = workspace.local_path;
  co_await ctx.run_blocking([&] {
    std::vector<std::string> committed;
    for (const auto& [path, revision] : plan.committed)
      committed.push_back(path);
    revert_set_readonly(root, committed);
    std::lock_guard records(workspace_records_lock());
    workspace::update_checkouts(root, workspace.workspace_id, {}, released);
    ChangelistStore store = load_changelist_store(root, workspace.workspace_id);
    prune_changelists(store.changelists, released);
    save_changelist_store(root, workspace.workspace_id, store);
    workspace::snapshot_files_with_revisions(root, plan.committed);
  });

  if (!plan.failed.empty()) {
    co_return std::unexpected(CommandError::file_error(
        "Could not restore " + std::to_string(plan.failed.size()) +
        " file(s); their edits, locks and checkouts are kept (" + plan.first_failure + ")"));
  }
  co_return CommandResult<void>{};
}

}  // namespace quarvane::desktop
