#include "cli/commands/checkin_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/checkin_local_file.h"
#include "cli/commands/checkin_pipeline.h"
#include "cli/commands/command_support.h"
#include "cli/commands/log_targets.h"
#include "cli/commands/status_command.h"
#include "cli/output/output.h"
#include "cli/output/progress.h"
#include "cli/workspace/ignore_warnings.h"
#include "cli/workspace/path_resolution.h"
#include "cli/workspace/paths_file.h"
#include "common/log.h"
#include "common/uuid.h"
#include "workspace/checkouts.h"
#include "workspace/server_path.h"
#include "workspace/snapshots.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

// Content is never read through a symbolic link: a link in the workspace
// may point anywhere, and what it points to is not the user's to commit.
constexpr std::string_view kLinkWarning =
    " is a symbolic link; check-in never reads through one, so nothing is committed for it";

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : ", ") + item;
  return text;
}

void push_unique(std::vector<std::string>& list, const std::string& path) {
  if (std::find(list.begin(), list.end(), path) == list.end())
    list.push_back(path);
}

// What an argument naming no file on disk stands for: a path checked out
// here, else a live server file this workspace had (committed as a
// deletion); nothing when it names neither. The server's list is fetched
// into `server_list` on first need.
CliResult<std::optional<std::string>> resolve_gone_path(
    const std::string& arg, const fs::path& cwd, const workspace::LoadedWorkspace& workspace,
    const fs::path& canonical_root, const workspace::CheckedOutSet& checked_out,
    const workspace::FileSnapshots& snapshots, std::optional<std::vector<std::string>>& server_list,
    ApiClient& api) {
  auto guesses = resolve_missing_path(cwd, workspace.root, canonical_root, arg);
  if (!guesses)
    return std::unexpected(guesses.error());
  std::vector<std::string> candidates{normalize_repo_path(arg)};
  for (const std::string& guess : *guesses)
    push_unique(candidates, guess);
  auto matched = match_checked_out_path(checked_out, candidates);
  if (!matched || *matched)
    return matched;
  if (!server_list) {
    auto files = api.list_files(workspace.repository_id);
    if (!files)
      return std::unexpected(files.error());
    server_list.emplace();
    for (const ListedServerFile& file : *files) {
      if (!file.is_deleted && workspace::is_valid_server_path(file.path))
        server_list->push_back(file.path);
    }
  }
  matched = match_server_path(*server_list, candidates, arg);
  if (!matched)
    return std::unexpected(matched.error());
  // Gone from here is a deletion only of a file this workspace had: a
  // file that came to the server since the last sync was never here,
  // and deleting it would take a colleague's work from everyone.
  if (*matched && !snapshots.files.contains(**matched)) {
    return std::unexpected(CliError::other(
        "refusing to commit the deletion of " + **matched +
        ": this workspace never had it (it is on the server, but not in this workspace's "
        "snapshots or checkout records); run 'quarvane sync' to get it"));
  }
  return matched;
}

CliResult<std::vector<std::string>> resolve_checkin_paths(
    const std::vector<std::string>& args, const workspace::LoadedWorkspace& workspace,
    ApiClient& api) {
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  auto canonical_root = workspace_root(workspace.root);
  if (!canonical_root)
    return std::unexpected(canonical_root.error());
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(workspace.root, workspace.workspace_id);
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(workspace.root);
  std::optional<std::vector<std::string>> server_list;
  std::vector<std::string> result;
  std::vector<std::string> skipped;
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (auto link = link_in_argument(*cwd, workspace.root, arg)) {
      print_err("Warning: skipping '" + arg + "': " + *link + std::string(kLinkWarning));
      links.push_back(arg);
      continue;
    }
    auto on_disk = resolve_path_arg(*cwd, workspace.root, *canonical_root, arg, std::cerr);
    if (!on_disk)
      return std::unexpected(on_disk.error());
    if (*on_disk) {
      push_unique(result, **on_disk);
      continue;
    }
    auto matched = resolve_gone_path(arg, *cwd, workspace, *canonical_root, checked_out, snapshots,
                                     server_list, api);
    if (!matched)
      return std::unexpected(matched.error());
    if (!*matched) {
      print_err("Warning: skipping '" + arg +
                "': not on disk, not checked out in this workspace and not a live file on the "
                "server (already deleted, or a typo). Nothing will be committed for it.");
      skipped.push_back(arg);
      continue;
    }
    print_err("Warning: " + **matched +
              " does not exist locally and will be committed as a DELETE");
    push_unique(result, **matched);
  }
  if (result.empty() && !skipped.empty()) {
    return std::unexpected(CliError::other("nothing to commit: no given path could be resolved (" +
                                           joined(skipped) + "). Check the paths for typos."));
  }
  if (result.empty() && !links.empty()) {
    return std::unexpected(CliError::other("nothing to commit: every given path (" + joined(links) +
                                           ") leads through a symbolic link"));
  }
  return result;
}

// The files a check-in takes: the writable files for `--all`, else the
// paths given, resolved. An empty list is no error.
CliResult<std::vector<std::string>> checkin_list(const CheckinArgs& args,
                                                 const workspace::LoadedWorkspace& workspace,
                                                 ApiClient& api) {
  auto gathered = path_arguments(args.paths, args.paths_file);
  if (!gathered)
    return std::unexpected(gathered.error());
  if (args.all) {
    ModifiedFiles modified = scan_modified_files(workspace.root);
    if (modified.paths.empty() && !modified.unsendable.empty()) {
      return std::unexpected(CliError::other(
          "nothing to commit: every modified file has a name the server may not hold (" +
          joined(modified.unsendable) + ")"));
    }
    return std::move(modified.paths);
  }
  if (gathered->empty())
    return std::unexpected(CliError::other("No files specified. Use paths or --all."));
  auto resolved = resolve_checkin_paths(*gathered, workspace, api);
  if (!resolved)
    return std::unexpected(resolved.error());
  if (auto sendable = check_sendable_paths(*resolved); !sendable)
    return std::unexpected(sendable.error());
  return resolved;
}

// What the sends made of the list: the commit's entries, and which paths
// went as deletions, as uploads (with the stamp they were read at) or not
// at all.
struct SentFiles {
  std::vector<CommitFileEntry> entries;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, FileStamp>> uploaded;
  std::vector<std::string> left_out;
};

// Sends the chunks the server lacks of every file of `list`, in order. A
// file gone since the list was made is a deletion only if the workspace
// had it, as for the paths resolved from the arguments.
CliResult<SentFiles> send_files(ApiClient& api, const workspace::LoadedWorkspace& workspace,
                                const std::vector<std::string>& list,
                                std::optional<ProgressDisplay>& bar) {
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(workspace.root);
  const workspace::CheckedOutSet checked_out =
      workspace::load_checkouts(workspace.root, workspace.workspace_id);
  auto had = [&](const std::string& path) {
    return snapshots.files.contains(path) || checked_out.contains(path);
  };
  SentFiles sent;
  CheckinPipeline pipeline(workspace.root, list);
  for (const std::string& path : list) {
    if (bar)
      bar->set_message(path);
    PreparedFile prepared = pipeline.next();
    if (prepared.error)
      return std::unexpected(std::move(*prepared.error));
    if (prepared.missing && !had(path)) {
      print_err("Warning: " + path +
                " is gone, and this workspace never had it: no deletion is committed for it");
      sent.left_out.push_back(path);
    } else if (prepared.missing) {
      sent.entries.push_back({std::string(kCommitDelete), {}, path});
      sent.deleted.push_back(path);
    } else if (prepared.link) {
      print_err("Warning: skipping " + path + ": it" + std::string(kLinkWarning));
      sent.left_out.push_back(path);
    } else {
      auto chunks = send_prepared(api, workspace.repository_id, prepared);
      if (!chunks)
        return std::unexpected(chunks.error());
      sent.entries.push_back({std::string(kCommitUpload), std::move(*chunks), path});
      sent.uploaded.emplace_back(path, prepared.stamp);
    }
    if (bar)
      bar->inc();
  }
  return sent;
}

// Makes the uploaded files read-only again where they still hold what was
// read; the paths of those edited since, which keep their edit.
std::set<std::string> seal_uploaded(const std::filesystem::path& root, const SentFiles& sent) {
  // A file edited after it was read must not pass for what was committed:
  // it stays writable, keeps no new snapshot and stays checked out, so the
  // edit is seen by status, kept by sync and sent by the next check-in.
  std::set<std::string> edited;
  for (const auto& [path, stamp] : sent.uploaded) {
    auto sealed = seal_if_unchanged(local_file(root, path), stamp);
    if (!sealed) {
      print_err("Warning: could not make " + path +
                " read-only again: " + sealed.error().message());
    } else if (!*sealed) {
      print_err("Warning: " + path +
                " changed during the check-in: the commit holds it as it was read, and it stays "
                "writable with the newer edit (check it in again)");
      edited.insert(path);
    }
  }
  return edited;
}

// The workspace's records after the commit: the committed paths leave the
// checkout records, the last synced revision moves up to the commit's, and
// the files sent get their snapshots. The commit stands whatever happens
// here, so each step only warns. The locks are not released.
void record_commit(const workspace::LoadedWorkspace& workspace, const SentFiles& sent,
                   const std::vector<CommittedRevision>& committed) {
  const fs::path& root = workspace.root;
  const std::set<std::string> edited = seal_uploaded(root, sent);
  std::vector<std::string> done = sent.deleted;
  for (const auto& [path, stamp] : sent.uploaded) {
    if (!edited.contains(path))
      done.push_back(path);
  }
  if (!workspace.workspace_id.empty())
    workspace::update_checkouts(root, workspace.workspace_id, {}, done);
  std::int32_t highest = 0;
  for (const auto& [path, revision] : committed)
    highest = std::max(highest, revision);
  if (highest > workspace.last_synced_revision) {
    if (auto recorded = workspace::set_last_synced_revision(root, highest); !recorded) {
      log::warn(kCheckinLogTarget, "checkin: failed to advance last_synced_revision: " +
                                       CliError::from(recorded.error()).message());
    }
  }
  // Only files this check-in sent get a snapshot, whatever else the reply
  // names: a snapshot marks a file as holding what the server has, so a
  // path the server adds would turn the user's own file (a new one, or one
  // outside the workspace) into an unmodified copy that a later download or
  // deletion may replace.
  std::set<std::string> uploaded;
  for (const auto& [path, stamp] : sent.uploaded)
    uploaded.insert(path);
  workspace::SnapshotChangeSet changes;
  for (const auto& [path, revision] : committed) {
    if (uploaded.contains(path) && !edited.contains(path))
      workspace::record_snapshot(changes, root, path, revision);
  }
  workspace::save_snapshots(root, changes);
  if (!sent.deleted.empty())
    workspace::remove_snapshots(root, sent.deleted);
}

}  // namespace

ModifiedFiles scan_modified_files(const fs::path& root) {
  workspace::IgnoreRules ignore = load_ignore_rules(root, std::cerr);
  ModifiedFiles found;
  walk_workspace_files(root, ignore, [&](const std::string& path, const fs::path& file) {
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::symlink) {
      print_err("Warning: skipping " + path + ": it" + std::string(kLinkWarning));
      return;
    }
    if (!is_writable_file(file))
      return;
    // One name the server may not hold must not keep the others from it.
    if (const auto fault = workspace::server_path_fault(path);
        fault != workspace::ServerPathFault::kNone) {
      print_err("Warning: skipping " + path + ": " +
                std::string(workspace::server_path_fault_reason(fault)) +
                "; rename it to check it in");
      found.unsendable.push_back(path);
      return;
    }
    found.paths.push_back(path);
  });
  return found;
}

CliResult<void> run_checkin(const CheckinArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;

  auto list = checkin_list(args, workspace, api);
  if (!list)
    return std::unexpected(list.error());
  if (list->empty()) {
    if (args.json) {
      print_success_line("No modified files to checkin");
    } else {
      print_out("No modified files to checkin");
    }
    return {};
  }

  if (!args.json)
    print_out(fmt::format("Checking in {} file(s)...", list->size()));
  if (auto locked = api.checkout(workspace.repository_id, *list, false); !locked)
    return std::unexpected(locked.error());
  std::optional<ProgressDisplay> bar;
  if (!args.json)
    bar = upload_progress_bar(list->size());
  auto sent = send_files(api, workspace, *list, bar);
  if (!sent)
    return std::unexpected(sent.error());
  if (bar)
    bar->finish_and_clear();
  if (sent->entries.empty()) {
    return std::unexpected(CliError::other("nothing to commit: " + joined(sent->left_out) +
                                           " could not be read as they stand"));
  }

  std::optional<ProgressDisplay> committing;
  if (!args.json)
    committing = spinner("Committing...");
  const std::string commit_hash = common::uuid_v4();
  const std::size_t committed_files = sent->entries.size();
  CommitRequest commit{commit_hash, std::move(sent->entries), args.message};
  auto committed = api.commit(workspace.repository_id, commit);
  if (!committed)
    return std::unexpected(committed.error());
  commit.files.clear();
  record_commit(workspace, *sent, *committed);
  if (committing)
    committing->finish_and_clear();

  if (args.json) {
    print_pretty_json(
        JsonValue::ordered({{"committed", committed_files}, {"commit_hash", commit_hash}}));
  } else {
    print_out(fmt::format("{} file(s) committed: {}", committed_files, commit_hash));
  }
  return {};
}

}  // namespace quarvane::cli
