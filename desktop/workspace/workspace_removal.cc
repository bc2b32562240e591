// rename_workspace and delete_workspace.
#include <sys/stat.h>

#include <algorithm>

#include "common/file_attributes.h"
#include "common/log.h"
#include "desktop/workspace/file_watcher.h"
#include "desktop/workspace/log_targets.h"
#include "desktop/workspace/server_session.h"
#include "desktop/workspace/workspace_commands.h"
#include "workspace/checkouts.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_section.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// A folder that may be deleted as a workspace: absolute, not a root (also
// once links are resolved), holding ".quarvane".
CommandResult<void> check_deletable(const std::string& local_path) {
  const fs::path folder = local_path;
  // Shared by both checks below, so each such refusal names the path as it was given, not as
  // resolved.
  auto unsafe = [&] {
    return CommandError::invalid_path("refusing to delete unsafe path: " + local_path);
  };
  // Turns away "relative/ws", which would depend on the current directory, and "/", which has
  // nothing after its root.
  if (!folder.is_absolute() || !folder.has_relative_path())
    return std::unexpected(unsafe());
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  // Catches what looks harmless as text: "/tmp/.." passes the check above but resolves to "/". A
  // path that cannot be resolved is refused too.
  if (ec || !canonical.has_relative_path() || canonical == canonical.root_path())
    return std::unexpected(unsafe());
  // Looks at the entry itself and does not follow it if it is a link.
  if (fs::symlink_status(folder / workspace::kMetadataFolder, ec).type() ==
      fs::file_type::not_found) {
    return std::unexpected(
        CommandError::invalid_path("refusing to delete " + local_path +
                                   ": not a Quarvane workspace (no .quarvane directory)"));
  }
  return {};
}

// Makes every file and folder below `folder` writable (links untouched, so
// nothing outside changes), then removes the tree.
std::error_code remove_workspace_tree(const fs::path& folder) {
  // The folder itself is made writable first, because the walk below yields just what is inside
  // it, and entries cannot be removed from a folder that is not writable.
  std::error_code ec;
  (void)common::set_readonly(folder, false);
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec))
      (void)common::set_readonly(it->path(), false);
  }
  // An error during the walk does not decide the outcome; what counts is whether the removal
  // succeeds. remove_all deletes a link itself and not what it points to.
  ec.clear();
  fs::remove_all(folder, ec);
  return ec;
}

}  // namespace

asio::awaitable<CommandResult<void>> rename_workspace(CommandContext ctx, std::string workspace_id,
                                                      std::string new_name) {
  // Held to the end, so no other command sees the new name in one list and the old one in another.
  auto state = co_await ctx.state->write();
  std::optional<std::string> local_path;
  // Every tab with this id is renamed, and the first one gives the folder. local_path also serves
  // as the sign that the workspace is open: one that is just in the recent list answers "not
  // found".
  for (Repository& tab : state->open_tabs) {
    if (tab.workspace_id != workspace_id)
      continue;
    if (!local_path)
      local_path = tab.local_path;
    tab.workspace_name = new_name;
  }
  for (Repository& recent : state->recent_repos) {
    if (recent.workspace_id == workspace_id)
      recent.workspace_name = new_name;
  }
  // The active workspace is a copy of its own, not a reference into the tabs, so it needs the new
  // name separately.
  if (state->current_repo && state->current_repo->workspace_id == workspace_id)
    state->current_repo->workspace_name = new_name;
  if (!local_path)
    co_return std::unexpected(
        CommandError::repository_not_found("Workspace " + workspace_id + " not found"));
  // The configuration keeps its own copy of the list; without this line save_config would write
  // the old name.
  state->config.recent_repositories = state->recent_repos;
  // The new name stands in memory either way; the workspace's own file below
  // still records it.
  if (auto saved = state->save_config(); !saved) {
    log::warn(kReposLogTarget, "rename_workspace: failed to save the config",
              {{"error", saved.error().display_text()}});
  }
  std::error_code ec;
  // A workspace that was selected without a folder has an empty path and no file to update. A
  // failed write does not fail the command.
  if (!local_path->empty() && fs::exists(workspace::workspace_config_path(*local_path), ec))
    (void)workspace::update_workspace_section(*local_path, workspace_id, new_name);
  co_return CommandResult<void>{};
}

// Supplies the real remover; the variant below takes it as a parameter so that a failing removal
// can be tested.
asio::awaitable<CommandResult<std::optional<std::string>>> delete_workspace(
    CommandContext ctx, std::shared_ptr<FileWatcherState> watcher, std::string workspace_id) {
  co_return co_await delete_workspace_with(std::move(ctx), std::move(watcher),
                                           std::move(workspace_id), remove_workspace_tree);
}

// Goes from what can be refused to what cannot be undone: find the workspace, check its path, read
// its checkouts, remove the folder, release the locks, then forget it in the state. Errors are
// returned up to the removal; after it, problems become a warning or a log line, since the folder
// is already gone.
asio::awaitable<CommandResult<std::optional<std::string>>> delete_workspace_with(
    CommandContext ctx, std::shared_ptr<FileWatcherState> watcher, std::string workspace_id,
    TreeRemover remove) {
  Repository record;
  std::optional<ServerSession> session;
  // Starts as an error that stays when no session fits the workspace's server. It does not stop
  // the delete and matters only if there are locks to release.
  CommandResult<ApiClient> client = std::unexpected(CommandError::not_authenticated());
  {
    auto state = co_await ctx.state->read();
    auto find_in = [&](const std::vector<Repository>& list) -> const Repository* {
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const Repository& r) { return r.workspace_id == workspace_id; });
      return it == list.end() ? nullptr : &*it;
    };
    // An open tab is preferred over a recent entry of the same id.
    const Repository* found = find_in(state->open_tabs);
    if (found == nullptr)
      found = find_in(state->recent_repos);
    if (found == nullptr)
      co_return std::unexpected(
          CommandError::repository_not_found("workspace " + workspace_id + " not found"));
    // Copied, because `found` points into the state's lists and must not be used once this block
    // has given up its access.
    record = *found;
    // Only a token of a session on the workspace's own server may release its locks.
    session = session_on_server(*state, record.server_url, record.account_key);
    if (session)
      client = client_for(*state, record.server_url, *session);
  }
  if (auto safe = check_deletable(record.local_path); !safe)
    co_return std::unexpected(std::move(safe.error()));

  const fs::path folder = record.local_path;
  // Must be read before the removal, since the records belong to the folder that is about to go.
  const workspace::CheckedOutSet checked_out = workspace::load_checkouts(folder, workspace_id);
  // Ends a watch that touches this folder, also one on a parent, before its files start to
  // disappear. The watcher may be null.
  if (watcher)
    watcher->release_covering(folder);

  // The folder goes first: a delete that fails keeps the locks that guard
  // its files' edits.
  const std::error_code removed = co_await ctx.run_blocking([&] { return remove(folder); });
  if (removed) {
    co_return std::unexpected(CommandError::file_error("could not delete " + record.local_path +
                                                       ": " + removed.message()));
  }

  // Stays empty when nothing is left to tell. A text here comes with a successful delete.
  std::optional<std::string> warning;
  // With nothing checked out no request is sent and no warning given, even without a session.
  if (!checked_out.empty()) {
    const std::size_t n = checked_out.size();
    CommandResult<void> released = std::unexpected(CommandError::not_authenticated());
    // Each branch sets its own reason, which goes to the log; the user gets just the count. With
    // two files checked out and no session, the answer is "Workspace deleted; 2 lock(s) could not
    // be released".
    if (record.id.empty()) {
      released = std::unexpected(CommandError::config_error("workspace has no repo id"));
    } else if (client) {
      const std::vector<std::string> paths(checked_out.begin(), checked_out.end());
      released = co_await ctx.run_blocking([&] { return client->release_locks(record.id, paths); });
    } else {
      released = std::unexpected(std::move(client.error()));
    }
    if (released) {
      log::info(kReposLogTarget, "delete_workspace: released " + std::to_string(n) +
                                     " lock(s) for workspace " + workspace_id);
    } else {
      log::warn(kReposLogTarget, "delete_workspace: could not release " + std::to_string(n) +
                                     " lock(s) for workspace " + workspace_id + ": " +
                                     released.error().display_text());
      warning = "Workspace deleted; " + std::to_string(n) + " lock(s) could not be released";
    }
  }

  // Access is taken anew after the waits above, and the lists may have changed meanwhile, so the
  // workspace is looked up again by its id.
  auto state = co_await ctx.state->write();
  state->close_repository_state(workspace_id);
  // Closing does not stand in for this: the recent list is cleared of the id separately, then
  // copied to the configuration so that the save includes it.
  std::erase_if(state->recent_repos,
                [&](const Repository& r) { return r.workspace_id == workspace_id; });
  state->config.recent_repositories = state->recent_repos;
  // The workspace is gone from the disk already; a list that could not be
  // saved is mended by the next save.
  if (auto saved = state->save_config(); !saved) {
    log::warn(kReposLogTarget, "delete_workspace: failed to save the config",
              {{"error", saved.error().display_text()}});
  }
  co_return warning;
}

}  // namespace quarvane::desktop
