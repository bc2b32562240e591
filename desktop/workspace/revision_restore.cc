// download_file_revision: one revision of a file written into the workspace,
// streamed through a temporary file beside the destination and renamed over
// it, so a cut-off reply leaves the old file as it was.
//
// Only a revision the file's history holds is restored. Revision numbers
// count per repository, and a server asked for one the file does not have
// may serve whatever version it sees fit; the snapshot would then record a
// revision the file never had, and one beyond its newest would hide every
// colleague's revision up to it from the pending count and from sync.
#include <fmt/format.h>

#include "common/file_attributes.h"
#include "common/log.h"
#include "common/url_encoding.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/local_attributes.h"
#include "desktop/workspace/workspace_client.h"
#include "desktop/workspace/workspace_commands.h"
#include "records/file_records.h"
#include "workspace/checkouts.h"
#include "workspace/safe_join.h"
#include "workspace/snapshot_files.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRevisionSearchPage = 50;

// Whether `revision` is one of `path`'s own revisions, not a deletion, as the
// file's history lists them, newest first, a page at a time. The search ends
// at the first page that reaches below `revision`, or that says nothing of
// the file, so no reply can keep it asking.
CommandResult<bool> history_holds(const ApiClient& client, const std::string& repo_id,
                                  const std::string& path, std::int32_t revision) {
  const std::string base = "/api/files/" + common::encode_path_segment(repo_id) +
                           "/history?path=" + common::percent_encode(path) +
                           "&limit=" + std::to_string(kRevisionSearchPage) + "&offset=";
  for (std::int64_t offset = 0;; offset += kRevisionSearchPage) {
    CommandResult<std::vector<records::HistoryEntry>> page =
        client.request_list<records::HistoryEntry>("GET", base + std::to_string(offset));
    if (!page)
      return std::unexpected(std::move(page.error()));
    bool named = false;
    bool older = false;
    for (const records::HistoryEntry& entry : *page) {
      for (const records::HistoryFileEntry& file : entry.files) {
        if (file.path != path)
          continue;
        if (file.revision_number == revision)
          return !file.is_delete;
        named = true;
        older = older || file.revision_number < revision;
      }
    }
    if (!named || older || page->size() < static_cast<std::size_t>(kRevisionSearchPage))
      return false;
  }
}

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> destination_in_workspace(const fs::path& root,
                                                    std::string_view save_to) {
  if (save_to.empty() || save_to.front() != '/')
    return std::string(save_to);  // relative: safe_join judges it
  // The web interface writes the workspace folder, "/" and the path. The
  // folder may be given as recorded or in its canonical form.
  std::vector<std::string> bases{without_trailing_slashes(root.string())};
  std::error_code ec;
  if (fs::path canonical = fs::canonical(root, ec); !ec)
    bases.push_back(without_trailing_slashes(canonical.string()));
  for (const std::string& base : bases) {
    const std::string prefix = base == "/" ? base : base + "/";
    if (save_to.size() > prefix.size() && save_to.starts_with(prefix))
      return std::string(save_to.substr(prefix.size()));
  }
  return std::nullopt;
}

asio::awaitable<CommandResult<void>> download_file_revision(CommandContext ctx, std::string path,
                                                            std::int32_t revision,
                                                            std::string save_to) {
  CommandResult<WorkspaceClient> open = co_await workspace_client(ctx);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  const fs::path root = open->repo.local_path;
  co_return co_await ctx.run_blocking([&]() -> CommandResult<void> {
    std::optional<std::string> relative = destination_in_workspace(root, save_to);
    if (!relative) {
      return std::unexpected(CommandError::invalid_path("path escapes workspace: " + save_to +
                                                        " (base: " + root.string() + ")"));
    }
    workspace::WorkspaceResult<fs::path> target = workspace::safe_join(root, *relative);
    if (!target)
      return std::unexpected(command_error_of(target.error()));

    // Unsaved work is never replaced: a writable file that differs from its
    // snapshot, or has none, holds edits only its user has.
    const std::optional<LocalAttributes> before = local_attributes(*target);
    if (before && !before->readonly &&
        workspace::is_modified_since_snapshot(root, *relative, workspace::load_snapshots(root))) {
      return std::unexpected(CommandError::file_error(
          fmt::format("{} has local changes; check them in or revert them first", *relative)));
    }
    CommandResult<bool> held = history_holds(open->client, open->repo.id, path, revision);
    if (!held)
      return std::unexpected(std::move(held.error()));
    if (!*held) {
      return std::unexpected(
          CommandError::file_error(fmt::format("{} has no revision {}", path, revision)));
    }
    std::error_code ec;
    fs::create_directories(target->parent_path(), ec);
    CommandResult<FetchedBytes> fetched =
        fetch_content_to_file(open->client, open->repo.id, path, revision, *target);
    if (!fetched)
      return std::unexpected(std::move(fetched.error()));

    // A checked-out file stays writable: its user is still editing it.
    const bool checked_out =
        workspace::load_checkouts(root, open->repo.workspace_id).contains(*relative);
    if (!checked_out) {
      if (auto made = common::set_readonly(*target, true); !made)
        return std::unexpected(
            CommandError::server_error("Failed to set read-only flag: " + made.error().detail()));
    }
    // The snapshot says which revision the file now holds, so neither a
    // listing nor a sync takes it for the newest one.
    if (*relative == path) {
      const workspace::SnapshotEntry entry{*relative, revision};
      workspace::snapshot_files_with_revisions(root, std::span(&entry, 1));
    }
    log::info(kFilesLogTarget,
              fmt::format("Restored revision {} of {} to {}", revision, path, target->string()));
    return {};
  });
}

}  // namespace quarvane::desktop
