#include "cli/commands/revert_command.h"

#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/app/output.h"
#include "cli/app/progress.h"
#include "cli/commands/command_support.h"
#include "cli/workspace/path_resolution.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {

CliResult<void> run_revert(const RevertArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;

  auto gathered = path_arguments(args.paths, args.paths_file);
  if (!gathered)
    return std::unexpected(gathered.error());
  const std::vector<std::string>& arguments = *gathered;
  auto resolved = resolve_path_args(workspace, arguments, std::cerr);
  if (!resolved)
    return std::unexpected(resolved.error());
  if (auto sendable = check_sendable_paths(*resolved); !sendable)
    return std::unexpected(sendable.error());

  std::optional<ProgressDisplay> busy;
  if (!args.json)
    busy = spinner("Reverting files...");

  JsonValue::Array listed;
  for (const std::string& path : *resolved)
    listed.emplace_back(path);
  JsonValue body = JsonValue::object({{"paths", JsonValue(std::move(listed))}});
  auto status = api.request(
      "POST", fmt::format("/api/files/{}/status", percent_encode(workspace.repository_id)), &body,
      decode_file_status_list);
  if (!status) {
    return std::unexpected(CliError::other("cannot revert: failed to query server file status: " +
                                           status.error().message()));
  }
  std::unordered_map<std::string, std::int32_t> revisions;
  std::unordered_set<std::string> locked_by_me;
  if (status->data) {
    for (const ServerFileStatus& entry : *status->data) {
      if (entry.current_revision)
        revisions[entry.path] = *entry.current_revision;
      if (entry.locked_by && *entry.locked_by == ws->session.user.username)
        locked_by_me.insert(entry.path);
    }
  }
  const workspace::CheckedOutSet checked_out =
      workspace.workspace_id.empty()
          ? workspace::CheckedOutSet{}
          : workspace::load_checkouts(workspace.root, workspace.workspace_id);
  // A path the server knows only in another letter case has content there,
  // just not under this spelling: reverting it must not pass for success.
  // The listing is fetched only when some path has no revision.
  std::unordered_map<std::string, std::string> spelled;
  bool any_without_revision = false;
  for (const std::string& path : *resolved) {
    auto found = revisions.find(path);
    if (found == revisions.end() || found->second < 1)
      any_without_revision = true;
  }
  if (any_without_revision) {
    if (auto files = api.list_files(workspace.repository_id); files) {
      for (const ListedServerFile& file : *files) {
        if (!file.is_deleted)
          spelled.emplace(workspace::unicode_lowercase(file.path), file.path);
      }
    }
    if (status->data) {
      for (const ServerFileStatus& entry : *status->data) {
        if (entry.current_revision)
          spelled.emplace(workspace::unicode_lowercase(entry.path), entry.path);
      }
    }
  }

  workspace::SnapshotChangeSet changes;
  workspace::PendingFolderSyncs folders;
  std::vector<std::string> reverted;
  std::vector<std::string> failed;
  for (const std::string& path : *resolved) {
    auto found = revisions.find(path);
    std::int32_t revision = found == revisions.end() ? 0 : found->second;
    if (revision < 1) {
      auto other_case = spelled.find(workspace::unicode_lowercase(path));
      if (other_case != spelled.end() && other_case->second != path) {
        print_err("Warning: failed to revert " + path + ": the server holds it as " +
                  other_case->second + " (letter case differs); nothing was restored");
        failed.push_back(path);
        continue;
      }
      // A new file is released; a path that is neither checked out here nor
      // locked by this user is a name nobody holds (a typo), and
      // reporting it as reverted would hide that.
      if (!checked_out.contains(path) && !locked_by_me.contains(path)) {
        print_err("Warning: failed to revert " + path +
                  ": the server holds no such file and it is not checked out (a typo?)");
        failed.push_back(path);
        continue;
      }
      print_err("note: " + path +
                " has no committed server content; releasing the checkout, local file left as-is");
      reverted.push_back(path);
      continue;
    }
    CliResult<void> written = download_server_file(api, workspace.repository_id, workspace.root,
                                                   path, revision, &folders);
    if (written) {
      workspace::record_snapshot(changes, workspace.root, path, revision);
      reverted.push_back(path);
    } else {
      print_err("Warning: failed to revert " + path + ": " + written.error().message());
      failed.push_back(path);
    }
  }
  folders.flush();
  workspace::save_snapshots(workspace.root, changes);
  if (busy)
    busy->finish_and_clear();

  if (reverted.empty() && !failed.empty()) {
    return std::unexpected(CliError::other(fmt::format(
        "revert failed for all {} file(s); they keep their local edits and stay checked out",
        failed.size())));
  }
  if (!reverted.empty()) {
    JsonValue::Array release;
    for (const std::string& path : reverted)
      release.emplace_back(path);
    auto released = api.request_with_body(
        "POST", fmt::format("/api/locks/{}/release", percent_encode(workspace.repository_id)),
        JsonValue::object({{"paths", JsonValue(std::move(release))}}));
    if (!released)
      return std::unexpected(released.error());
    if (!workspace.workspace_id.empty()) {
      workspace::update_checkouts(workspace.root, workspace.workspace_id, {}, reverted);
    }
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
