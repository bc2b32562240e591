// check_pending_sync: how many files a sync of the open workspace would
// fetch. One request, the server's file list; nothing is written.
#include <sys/stat.h>

#include <iterator>
#include <map>

#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/local_attributes.h"
#include "desktop/workspace/server_session.h"
#include "workspace/checkouts.h"
#include "workspace/ignore_rules.h"
#include "workspace/server_path.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Whether <root>/<path> exists; `full` holds "<root>/" and is reused, so a
// look-up builds no path of its own.
bool exists_in(std::string& full, std::size_t root_size, const std::string& path) {
  full.resize(root_size);
  full += path;
  struct ::stat st {};
  return ::stat(full.c_str(), &st) == 0;
}

// The recorded revision of each path asked in turn. The server lists its
// files in byte order, so each look-up goes on from the one before instead
// of searching the whole record (and building a key) again.
class RecordedRevisions {
 public:
  explicit RecordedRevisions(const workspace::FileSnapshots& snapshots)
      : files_(snapshots.files), at_(files_.begin()) {}

  std::int32_t of(const std::string& path) {
    if (at_ != files_.begin() && std::prev(at_)->first >= path)
      at_ = files_.lower_bound(path);  // out of order: searched afresh
    while (at_ != files_.end() && at_->first < path)
      ++at_;
    return at_ != files_.end() && at_->first == path ? at_->second.revision : 0;
  }

 private:
  const std::map<std::string, workspace::FileSnapshot>& files_;
  std::map<std::string, workspace::FileSnapshot>::const_iterator at_;
};

}  // namespace

std::int32_t count_pending_files(const fs::path& root,
                                 const std::vector<LocalFileEntry>& server_files) {
  const workspace::IgnoreRules rules = workspace::load_ignore_rules(root);
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(root);
  const workspace::CheckedOutSet checked_out = workspace::load_all_checkouts(root);
  std::string full = root.native();
  if (!full.empty() && full.back() != '/')
    full += '/';
  const std::size_t root_size = full.size();
  RecordedRevisions recorded_revisions(snapshots);
  std::int32_t pending = 0;
  for (const LocalFileEntry& file : server_files) {
    // A path no sync would write (outside the workspace, its metadata) is
    // never fetched, so never pending; nor is it looked up on disk.
    if (!workspace::is_valid_server_path(file.path) || rules.is_ignored(file.path) ||
        checked_out.contains(file.path) || file.version <= 0)
      continue;
    const std::int32_t recorded = recorded_revisions.of(file.path);
    if (recorded <= 0 || recorded < file.version || !exists_in(full, root_size, file.path))
      ++pending;
  }
  return pending;
}

asio::awaitable<CommandResult<std::int32_t>> check_pending_sync(CommandContext ctx) {
  Repository repo;
  std::optional<ApiClient> client;
  std::optional<CommandError> client_error;
  {
    auto state = co_await ctx.state->read();
    if (!state->current_repo)
      co_return std::unexpected(CommandError::server_error("No repository open"));
    if (!state->token)
      co_return std::unexpected(CommandError::not_authenticated());
    repo = *state->current_repo;
    // The repository's own server, with a session signed in there: the
    // configured default server may be another one, holding another
    // repository under the same id.
    std::optional<ServerSession> session =
        session_on_server(*state, repo.server_url, repo.account_key);
    if (!session) {
      client_error = CommandError::not_authenticated();
    } else if (CommandResult<ApiClient> made = client_for(*state, repo.server_url, *session)) {
      client = std::move(*made);
    } else {
      client_error = std::move(made.error());
    }
  }
  const fs::path root = repo.local_path;
  if (!folder_readable(root))
    co_return 0;
  if (!client)
    co_return std::unexpected(std::move(*client_error));
  co_return co_await ctx.run_blocking([&]() -> CommandResult<std::int32_t> {
    CommandResult<std::vector<LocalFileEntry>> files = client->list_files(repo.id);
    if (!files)
      return std::unexpected(std::move(files.error()));
    return count_pending_files(root, *files);
  });
}

}  // namespace quarvane::desktop
