// clone_repository and create_repository_from_folder, over one routine that
// sets a workspace up in a folder and, unless told not to, downloads the
// repository's current files into it. A clone that fails leaves the folder
// as it found it: a workspace left half set up would refuse the next clone
// of another repository into that folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "common/log.h"
#include "common/uuid.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/workspace/log_targets.h"
#include "desktop/workspace/server_session.h"
#include "desktop/workspace/workspace_commands.h"
#include "desktop/workspace/workspace_files.h"
#include "workspace/config_records.h"
#include "workspace/ignore_rules.h"
#include "workspace/local_edits.h"
#include "workspace/server_path.h"
#include "workspace/snapshot_files.h"
#include "workspace/unicode_text.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_lock.h"
#include "workspace/workspace_section.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The repository id is kept as text even when the caller sent an integer, so it can be compared
// with the id in a loaded config. Without a workspace_name the repository's name is used.
struct CloneRequest {
  std::string repo_id;
  std::string repo_name;
  std::string local_path;
  std::optional<std::string> workspace_name;
  bool skip_download = false;
};

// The workspace a folder already holds, when it may be cloned over: the same
// repository on the same server, owned by the same user (or by nobody). Its
// id and revision are kept, so its checkout records and changelists stay its
// own. Any other workspace there is refused rather than orphaned.
CommandResult<std::optional<workspace::LoadedWorkspace>> existing_workspace(
    const fs::path& root, const CloneRequest& request, std::string_view server_url,
    std::string_view username) {
  std::error_code ec;
  if (!fs::exists(workspace::workspace_config_path(root), ec))
    return std::nullopt;
  auto loaded = workspace::load_workspace_config(root);
  // A config that exists but cannot be loaded makes this false, so the folder is refused and the
  // file is not overwritten. An empty owner passes and is filled in later by set_up_and_download;
  // an empty workspace_id does not, because that id is about to be reused.
  const bool same = loaded && loaded->root == root && loaded->repository_id == request.repo_id &&
                    same_server(loaded->server_url, server_url) &&
                    (loaded->owner.empty() || loaded->owner == username) &&
                    !loaded->workspace_id.empty();
  if (!same) {
    return std::unexpected(CommandError::server_error(
        "This folder already holds another Quarvane workspace - open it with \"Open Local "
        "Repository\", or clone into an empty folder."));
  }
  return std::move(*loaded);
}

// What a folder held of a workspace before a clone set one up there, and how
// to put it back. Files the clone downloaded that were not there before go
// too; a file it replaced keeps the server's version.
class FolderBefore {
 public:
  // Has to run before set_up_and_download creates the folder or writes the config, because
  // restore() takes everything found here as the user's own.
  static FolderBefore of(const fs::path& root) {
    FolderBefore before;
    before.root_ = root;
    std::error_code ec;
    // Walks up to the first folder that exists. For /a/b/c with only /a there, it notes /a/b/c and
    // then /a/b, the order restore() needs to remove them. The break ends the walk at a path that
    // is its own parent.
    for (fs::path folder = root; !folder.empty() && !fs::exists(folder, ec);
         folder = folder.parent_path()) {
      before.made_folders_.push_back(folder);
      if (folder == folder.parent_path())
        break;
    }
    before.metadata_existed_ = fs::exists(root / workspace::kMetadataFolder, ec);
    if (auto text = common::read_file(workspace::workspace_config_path(root)))
      before.config_ = std::move(*text);
    struct ::stat st {};
    // lstat does not follow links, so an ignore file that is a link with no target still counts as
    // present and is left alone by restore().
    before.ignore_existed_ = ::lstat((root / workspace::kIgnoreFileName).c_str(), &st) == 0;
    return before;
  }

  // Notes the download targets that do not exist yet.
  void note_new_files(const std::vector<DownloadItem>& items) {
    std::error_code ec;
    for (const DownloadItem& item : items) {
      if (!workspace::is_valid_server_path(item.path))
        continue;  // never downloaded, so never removed
      const fs::path file = root_ / item.path;
      // The link itself is looked at, not its target, so a dangling link counts as existing and is
      // not noted for removal.
      if (!fs::exists(fs::symlink_status(file, ec)))
        new_files_.push_back(file);
    }
  }

  // Called by clone_into after a failed clone. Each step ignores its errors so that one failure
  // does not stop the rest. Files and metadata go before the folders, since a folder can be
  // removed only once it is empty.
  void restore() const {
    std::error_code ec;
    for (const fs::path& file : new_files_) {
      (void)common::set_readonly(file, false);
      // The list also holds targets that never arrived. remove() returns false for those, so
      // parent folders are tidied only where a file was really deleted.
      if (fs::remove(file, ec))
        remove_empty_folders(file.parent_path());
    }
    const fs::path config = workspace::workspace_config_path(root_);
    // Three cases: a metadata folder the clone made goes completely; one that already had a config
    // gets the old text back; one that had no config loses only the new config and keeps its other
    // contents.
    if (!metadata_existed_) {
      fs::remove_all(root_ / workspace::kMetadataFolder, ec);
    } else if (auto lock = workspace::WorkspaceLock::acquire(root_); config_) {
      // Under the lock every writer of the workspace's metadata holds, so
      // the other program's write is neither lost nor mixed with ours.
      auto now = common::read_file(config);
      // Read again once the lock is requested: an unchanged config is not rewritten, while one
      // that is missing or differs is replaced by the saved text.
      if (!now || *now != *config_)
        (void)common::replace_file_atomic(config, *config_,
                                          common::default_temp_name("config.toml"));
    } else {
      fs::remove(config, ec);
    }
    if (!ignore_existed_)
      fs::remove(root_ / workspace::kIgnoreFileName, ec);
    for (const fs::path& folder : made_folders_)  // deepest first
      fs::remove(folder, ec);                     // only when empty
  }

 private:
  // Climbs from a deleted file's folder and stops at the first one that is not empty. After
  // root/A/B/f is deleted, B goes and then A, if nothing else is in them. The root itself is left
  // to made_folders_.
  void remove_empty_folders(fs::path folder) const {
    std::error_code ec;
    while (folder != root_ && folder.has_relative_path() && fs::is_empty(folder, ec) && !ec &&
           fs::remove(folder, ec))
      folder = folder.parent_path();
  }

  fs::path root_;
  // Deepest first, so each folder is empty of the previous one when restore() reaches it.
  std::vector<fs::path> made_folders_;
  bool metadata_existed_ = false;
  // The whole text of the config as it was, not its parsed values, so it can be put back byte for
  // byte. Unset when no config could be read.
  std::optional<std::string> config_;
  bool ignore_existed_ = false;
  std::vector<fs::path> new_files_;
};

// One item per path at its highest revision (the first change of that
// revision keeps its size), sorted by path.
std::vector<DownloadItem> items_of(const std::vector<records::SyncChangeInfo>& changes) {
  // The map gives both the single item per path and the sorted order of the result.
  std::map<std::string, DownloadItem> by_path;
  for (const records::SyncChangeInfo& change : changes) {
    DownloadItem& item =
        by_path.try_emplace(change.path, DownloadItem{change.path, 0, 0}).first->second;
    // A new item starts at revision 0 and only a strictly higher one replaces it. Changes of one
    // path at revision 3 with size 10, then 5 with 20, then 5 with 30, give revision 5 and size
    // 20.
    if (change.revision_number > *item.revision) {
      item.revision = change.revision_number;
      // A negative size would turn into a huge unsigned number and spoil the total, so it counts
      // as 0.
      item.size = change.file_size < 0 ? 0 : static_cast<std::uint64_t>(change.file_size);
    }
  }
  std::vector<DownloadItem> items;
  for (auto& [path, item] : by_path)
    items.push_back(std::move(item));
  return items;
}

// Downloads the repository's files; records the snapshots of what arrived,
// and the highest revision only when every listed file did.
asio::awaitable<CommandResult<void>> download_into(const CommandContext& ctx,
                                                   const ApiClient& client,
                                                   const CloneRequest& request,
                                                   const std::string& workspace_id,
                                                   CancelFlag cancel, FolderBefore& before) {
  const fs::path root = request.local_path;
  auto changes =
      co_await ctx.run_blocking([&] { return client.sync_changes(request.repo_id, std::nullopt); });
  if (!changes)
    co_return std::unexpected(std::move(changes.error()));
  std::vector<DownloadItem> listed = items_of(*changes);
  std::int32_t max_revision = 0;
  // Taken over every listed file, before local edits are dropped, because it stands for the state
  // of the whole repository and is recorded only when all of it arrived.
  for (const DownloadItem& item : listed)
    max_revision = std::max(max_revision, *item.revision);

  // A file already in the folder that holds the user's edit is kept.
  std::vector<DownloadItem> items = co_await ctx.run_blocking([&] {
    const workspace::LocalEdits edits = workspace::LocalEdits::load(root, workspace_id);
    std::vector<DownloadItem> kept;
    for (const DownloadItem& item : listed) {
      if (edits.protects(item.path)) {
        log::warn(kReposLogTarget, "clone_repository: keeping the local edit of " + item.path);
        continue;
      }
      kept.push_back(item);
    }
    return kept;
  });
  // Summed after the kept edits are dropped, so the total passed to the download covers only files
  // that are to be fetched.
  std::uint64_t total = 0;
  for (const DownloadItem& item : items)
    total += item.size;
  log::info(kReposLogTarget, "clone_repository: Downloading " + std::to_string(items.size()) +
                                 " file(s), " + std::to_string(total) + " bytes");
  // The summary names the files that arrived by path only, so their revisions are kept here for
  // the snapshots.
  std::map<std::string, std::int32_t> revision_of;
  for (const DownloadItem& item : items)
    revision_of[item.path] = *item.revision;
  // Must come before the download: afterwards the new files would exist and could not be told from
  // the user's own.
  co_await ctx.run_blocking([&] {
    before.note_new_files(items);
    return 0;
  });

  auto summary =
      co_await parallel_download(items, client, request.repo_id, request.local_path, ctx.events,
                                 workspace_id, std::move(cancel), total, true);
  if (!summary)
    co_return std::unexpected(std::move(summary.error()));
  // Compared with listed, not items, so a kept local edit also makes the clone incomplete. With 5
  // files listed, 1 edit kept and 4 downloaded, 4 is not 5 and the recorded revision stays as it
  // was. An incomplete clone still succeeds.
  const bool complete = summary->downloaded_paths.size() == listed.size();
  if (complete)
    (void)workspace::set_last_synced_revision(root, max_revision);
  log::info(kReposLogTarget, "clone_repository: Download complete (" +
                                 std::to_string(summary->downloaded) + " files, " +
                                 std::to_string(summary->network_bytes) +
                                 " network bytes), max_revision=" + std::to_string(max_revision) +
                                 (complete ? "" : " (not recorded: some files did not arrive)"));
  // Snapshots cover only the files that arrived, also in an incomplete clone; a kept edit gets
  // none here, so it is not recorded as the server's version.
  std::vector<workspace::SnapshotEntry> entries;
  for (const std::string& path : summary->downloaded_paths)
    entries.emplace_back(path, revision_of[path]);
  co_await ctx.run_blocking([&] {
    workspace::snapshot_files_with_revisions(root, entries);
    return 0;
  });
  co_return CommandResult<void>{};
}

// Does the actual setup and returns at the first error without cleaning up. The folder may then be
// half made, so the caller has to call restore() on before.
asio::awaitable<CommandResult<Repository>> set_up_and_download(CommandContext ctx,
                                                               const CloneRequest& request,
                                                               FolderBefore& before);

// Owns the request and the folder's earlier state in its own frame, because the coroutines it
// awaits hold references to both while they are suspended.
asio::awaitable<CommandResult<Repository>> clone_into(CommandContext ctx, CloneRequest request) {
  const fs::path root = request.local_path;
  FolderBefore before = co_await ctx.run_blocking([&] { return FolderBefore::of(root); });
  CommandResult<Repository> cloned = co_await set_up_and_download(ctx, request, before);
  if (!cloned) {
    co_await ctx.run_blocking([&] {
      before.restore();
      return 0;
    });
  }
  co_return cloned;
}

asio::awaitable<CommandResult<Repository>> set_up_and_download(CommandContext ctx,
                                                               const CloneRequest& request,
                                                               FolderBefore& before) {
  std::optional<ApiClient> client;
  std::string server_url;
  std::string username;
  CancelFlag cancel;
  {
    // The block copies out what is needed and then lets go of the read lock, so it is not held
    // during disk and network work or when the write lock is taken at the end.
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    // The active session's own server, which issued its token.
    std::optional<ServerSession> session = active_server_session(*state);
    server_url = session->server_url;
    username = state->current_user ? state->current_user->username : std::string();
    CommandResult<ApiClient> made = client_for(*state, server_url, *session);
    if (!made)
      co_return std::unexpected(std::move(made.error()));
    client = std::move(*made);
    cancel = state->download_cancel;
  }
  // The flag is shared with the state, so a cancel left from an earlier download would otherwise
  // still be set for this one.
  cancel->store(false);

  const fs::path root = request.local_path;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    co_return std::unexpected(CommandError::file_error(ec.message()));
  // Two levels: an error means the folder belongs to another workspace, while an empty value means
  // there is none and a new one is made below.
  auto existing = existing_workspace(root, request, server_url, username);
  if (!existing)
    co_return std::unexpected(std::move(existing.error()));

  const std::string workspace_name = request.workspace_name.value_or(request.repo_name);
  std::string workspace_id;
  if (*existing) {
    workspace_id = (*existing)->workspace_id;
    auto named = workspace::update_workspace_section(root, workspace_id, workspace_name);
    // A workspace that nobody owns is claimed for the current user; one that has an owner was
    // already checked to be this user's.
    if (named && (*existing)->owner.empty())
      named = workspace::set_workspace_owner(root, username);
    if (!named)
      co_return std::unexpected(command_error_of(named.error()));
  } else {
    workspace_id = common::uuid_v4();
    fs::create_directories(root / workspace::kMetadataFolder, ec);
    if (ec)
      co_return std::unexpected(CommandError::file_error(ec.message()));
    const std::string text = workspace::workspace_config_text(
        request.repo_id, request.repo_name, server_url, workspace_id, workspace_name, username);
    // Written before the download starts, since download_into records the synced revision for this
    // root when it completes.
    auto written = common::replace_file_atomic(workspace::workspace_config_path(root), text,
                                               common::default_temp_name("config.toml"));
    if (!written)
      co_return std::unexpected(CommandError::from_io(written.error()));
  }
  write_default_ignore_file(root, "clone_repository: creating default .quarvaneignore");

  if (!request.skip_download) {
    auto downloaded = co_await download_into(ctx, *client, request, workspace_id, cancel, before);
    if (!downloaded)
      co_return std::unexpected(std::move(downloaded.error()));
  }

  // Loaded again because the download may have just recorded a revision. When it was incomplete or
  // skipped, a reused workspace reports the revision it had before.
  auto config = workspace::load_workspace_config(root);
  Repository record;
  record.workspace_id = workspace_id;
  record.workspace_name = workspace_name;
  record.id = request.repo_id;
  record.name = request.repo_name;
  record.server_url = server_url;
  record.local_path = request.local_path;
  record.last_synced = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      ctx.services.clock ? ctx.services.clock->now() : std::chrono::system_clock::now());
  record.last_synced_revision = config ? config->last_synced_revision : 0;
  // The state changes only after every step has succeeded, so a failed clone does not become the
  // open workspace.
  auto state = co_await ctx.state->write();
  state->open_repository_state(record);
  // Prefers the record as the state now holds it over the one built here.
  co_return state->current_repo.value_or(record);
}

// The same variant with a new message.
CommandError reworded(const CommandError& error, std::string message) {
  using Kind = CommandError::Kind;
  switch (error.kind()) {
    case Kind::kFileError:
      return CommandError::file_error(std::move(message));
    case Kind::kConfigError:
      return CommandError::config_error(std::move(message));
    case Kind::kInvalidPath:
      return CommandError::invalid_path(std::move(message));
    case Kind::kNetworkError:
      return CommandError::network_error(std::move(message));
    // Kinds without a case of their own come back as a server error carrying the new message.
    default:
      return CommandError::server_error(std::move(message));
  }
}

}  // namespace

asio::awaitable<CommandResult<Repository>> clone_repository(
    CommandContext ctx, json::JsonValue repo_id, std::string repo_name, std::string local_path,
    std::optional<std::string> workspace_name, std::optional<bool> skip_download) {
  // Checked before any folder is touched. Both accepted forms become text, so the rest of the
  // clone deals with one kind of id.
  if (!repo_id.is_string() && !repo_id.as_i64()) {
    co_return std::unexpected(CommandError::server_error("repoId must be a string or an integer"));
  }
  // Named first: g++ 12 destroys a braced temporary handed to a coroutine twice.
  CloneRequest request{json_text_form(repo_id), std::move(repo_name), std::move(local_path),
                       std::move(workspace_name), skip_download.value_or(false)};
  co_return co_await clone_into(std::move(ctx), std::move(request));
}

asio::awaitable<CommandResult<Repository>> create_repository_from_folder(CommandContext ctx,
                                                                         std::string local_path,
                                                                         std::string name) {
  std::optional<ApiClient> client;
  {
    auto state = co_await ctx.state->read();
    if (!state->is_authenticated())
      co_return std::unexpected(CommandError::not_authenticated());
    std::optional<ServerSession> session = active_server_session(*state);
    CommandResult<ApiClient> made = client_for(*state, session->server_url, *session);
    if (!made)
      co_return std::unexpected(std::move(made.error()));
    client = std::move(*made);
  }
  // Trimmed before the check, so a name made only of blanks is refused, and the trimmed name is
  // what the server gets.
  const std::string trimmed(workspace::trim_unicode(workspace::lossy_utf8(name)));
  if (trimmed.empty())
    co_return std::unexpected(CommandError::server_error("Repository name is required"));
  const fs::path root = local_path;
  std::error_code ec;
  // Looks at the path itself without following links. A link whose target is gone passes here and
  // is turned down by the access check below as not writable.
  if (fs::symlink_status(root, ec).type() == fs::file_type::not_found || ec)
    co_return std::unexpected(
        CommandError::repository_not_found("Folder does not exist: " + local_path));
  if (fs::exists(workspace::workspace_config_path(root), ec)) {
    co_return std::unexpected(CommandError::server_error(
        "This folder is already a Quarvane repository - use \"Open Local Repository\" instead."));
  }
  // Checked before the server creates anything: a repository made for a
  // folder that cannot become its workspace would be left behind.
  const fs::path metadata = root / workspace::kMetadataFolder;
  // Adding entries to a folder needs both write and search permission. The metadata folder is
  // tested only if it exists; otherwise it will be created inside the root, which the first test
  // covers.
  const bool writable = ::access(root.c_str(), W_OK | X_OK) == 0 &&
                        (!fs::exists(metadata, ec) || ::access(metadata.c_str(), W_OK | X_OK) == 0);
  if (!writable)
    co_return std::unexpected(CommandError::file_error("Folder is not writable: " + local_path));

  auto created =
      co_await ctx.run_blocking([&] { return client->create_repository(trimmed, std::nullopt); });
  if (!created)
    co_return std::unexpected(std::move(created.error()));
  const std::string id = std::to_string(created->id);
  // Uses the name the server answered with. The last argument skips the download: only the
  // workspace is set up around the files already in the folder.
  CloneRequest request{id, created->name, local_path, std::nullopt, true};
  auto cloned = co_await clone_into(ctx, std::move(request));
  // clone_into has already put the folder back, but the repository stays on the server. The
  // message therefore gives its name and id, so the user can find it instead of creating a second
  // one.
  if (!cloned) {
    co_return std::unexpected(reworded(
        cloned.error(), "Repository '" + created->name + "' (id " + id +
                            ") was created on the server, but its workspace could not be set up: " +
                            cloned.error().display_text()));
  }
  co_return cloned;
}

}  // namespace quarvane::desktop
