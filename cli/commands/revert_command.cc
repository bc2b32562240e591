#include "cli/commands/revert_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "cli/workspace/path_resolution.h"
#include "cli/workspace/paths_file.h"
#include "common/url_encoding.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {

namespace {

// What the server holds of the paths to revert: each one's current
// revision, and which of them this user has locked.
struct ServerHolds {
  std::unordered_map<std::string, std::int32_t> revisions;
  std::unordered_set<std::string> locked_by_me;
  std::vector<std::string> known;  // every path the server answered for
};

CliResult<ServerHolds> query_server_holds(ApiClient& api, const std::string& repo_id,
                                          const std::vector<std::string>& paths,
                                          const std::string& username) {
  JsonValue::Array listed;
  for (const std::string& path : paths)
    listed.emplace_back(path);
  JsonValue body = JsonValue::object({{"paths", JsonValue(std::move(listed))}});
  auto status =
      api.request("POST", fmt::format("/api/files/{}/status", common::encode_path_segment(repo_id)),
                  &body, decode_file_status_list);
  if (!status) {
    return std::unexpected(CliError::other("cannot revert: failed to query server file status: " +
                                           status.error().message()));
  }
  ServerHolds holds;
  if (status->data) {
    for (const ServerFileStatus& entry : *status->data) {
      if (entry.current_revision) {
        holds.revisions[entry.path] = *entry.current_revision;
        holds.known.push_back(entry.path);
      }
      if (entry.locked_by && *entry.locked_by == username)
        holds.locked_by_me.insert(entry.path);
    }
  }
  return holds;
}

std::int32_t revision_of(const ServerHolds& holds, const std::string& path) {
  auto found = holds.revisions.find(path);
  return found == holds.revisions.end() ? 0 : found->second;
}

// The server's spelling of each path it holds, by its lowercase form; for
// telling a path known only in another letter case from one nobody holds.
// The listing is fetched only when some path has no revision.
std::unordered_map<std::string, std::string> server_spellings(ApiClient& api,
                                                              const std::string& repo_id,
                                                              const std::vector<std::string>& paths,
                                                              const ServerHolds& holds) {
  std::unordered_map<std::string, std::string> spelled;
  if (std::all_of(paths.begin(), paths.end(),
                  [&](const std::string& path) { return revision_of(holds, path) >= 1; }))
    return spelled;
  if (auto files = api.list_files(repo_id); files) {
    for (const ListedServerFile& file : *files) {
      if (!file.is_deleted)
        spelled.emplace(workspace::unicode_lowercase(file.path), file.path);
    }
  }
  for (const std::string& path : holds.known)
    spelled.emplace(workspace::unicode_lowercase(path), path);
  return spelled;
}

struct Restored {
  std::vector<std::string> reverted;
  std::vector<std::string> failed;
};

// Puts each path's server revision back on disk, read-only, with its
// snapshot. A path without committed content is reverted by letting its
// checkout go, the local file left as it is.
Restored restore_files(ApiClient& api, const workspace::LoadedWorkspace& workspace,
                       const std::vector<std::string>& paths, const ServerHolds& holds) {
  const workspace::CheckedOutSet checked_out =
      workspace.workspace_id.empty()
          ? workspace::CheckedOutSet{}
          : workspace::load_checkouts(workspace.root, workspace.workspace_id);
  // A path the server knows only in another letter case has content there,
  // just not under this spelling: reverting it must not pass for success.
  const std::unordered_map<std::string, std::string> spelled =
      server_spellings(api, workspace.repository_id, paths, holds);
  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  Restored restored;
  for (const std::string& path : paths) {
    const std::int32_t revision = revision_of(holds, path);
    if (revision < 1) {
      auto other_case = spelled.find(workspace::unicode_lowercase(path));
      if (other_case != spelled.end() && other_case->second != path) {
        print_err("Warning: failed to revert " + path + ": the server holds it as " +
                  other_case->second + " (letter case differs); nothing was restored");
        restored.failed.push_back(path);
        continue;
      }
      // A new file is released; a path that is neither checked out here nor
      // locked by this user is a name nobody holds (a typo), and
      // reporting it as reverted would hide that.
      if (!checked_out.contains(path) && !holds.locked_by_me.contains(path)) {
        print_err("Warning: failed to revert " + path +
                  ": the server holds no such file and it is not checked out (a typo?)");
        restored.failed.push_back(path);
        continue;
      }
      print_err("note: " + path +
                " has no committed server content; releasing the checkout, local file left as-is");
      restored.reverted.push_back(path);
      continue;
    }
    CliResult<void> written = download_server_file(api, workspace.repository_id, workspace.root,
                                                   path, revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, workspace.root, path, revision);
      restored.reverted.push_back(path);
    } else {
      print_err("Warning: failed to revert " + path + ": " + written.error().message());
      restored.failed.push_back(path);
    }
  }
  folders.flush();
  workspace::save_snapshots(workspace.root, changes);
  return restored;
}

// Lets go of the reverted paths' locks on the server, then of their
// checkout records.
CliResult<void> release_reverted(ApiClient& api, const workspace::LoadedWorkspace& workspace,
                                 const std::vector<std::string>& reverted) {
  JsonValue::Array release;
  for (const std::string& path : reverted)
    release.emplace_back(path);
  auto released = api.request_with_body(
      "POST",
      fmt::format("/api/locks/{}/release", common::encode_path_segment(workspace.repository_id)),
      JsonValue::object({{"paths", JsonValue(std::move(release))}}));
  if (!released)
    return std::unexpected(released.error());
  if (!workspace.workspace_id.empty())
    workspace::update_checkouts(workspace.root, workspace.workspace_id, {}, reverted);
  return {};
}

}  // namespace

CliResult<void> run_revert(const RevertArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;

  auto gathered = path_arguments(args.paths, args.paths_file);
  if (!gathered)
    return std::unexpected(gathered.error());
  auto resolved = resolve_path_args(workspace, *gathered, std::cerr);
  if (!resolved)
    return std::unexpected(resolved.error());
  if (auto sendable = check_sendable_paths(*resolved); !sendable)
    return std::unexpected(sendable.error());

  std::optional<ProgressDisplay> busy;
  if (!args.json)
    busy = spinner("Reverting files...");
  auto holds =
      query_server_holds(api, workspace.repository_id, *resolved, ws->session.user.username);
  if (!holds)
    return std::unexpected(holds.error());
  const Restored restored = restore_files(api, workspace, *resolved, *holds);
  if (busy)
    busy->finish_and_clear();

  const std::vector<std::string>& reverted = restored.reverted;
  const std::vector<std::string>& failed = restored.failed;
  if (reverted.empty() && !failed.empty()) {
    return std::unexpected(CliError::other(fmt::format(
        "revert failed for all {} file(s); they keep their local edits and stay checked out",
        failed.size())));
  }
  if (!reverted.empty()) {
    if (auto released = release_reverted(api, workspace, reverted); !released)
      return std::unexpected(released.error());
  }
  if (!failed.empty()) {
    print_err(fmt::format(
        "Warning: {} file(s) could not be reverted; they keep their local edits and stay checked "
        "out (retry 'quarvane revert', or checkin deliberately)",
        failed.size()));
  }
  if (args.json) {
    print_pretty_json(JsonValue::ordered(
        {{"reverted", reverted.size()}, {"paths", reverted}, {"failed", failed}}));
  } else if (!failed.empty()) {
    print_out(fmt::format("{} file(s) reverted, {} failed", reverted.size(), failed.size()));
  } else {
    print_out(fmt::format("{} file(s) reverted", reverted.size()));
  }
  return {};
}

}  // namespace quarvane::cli
