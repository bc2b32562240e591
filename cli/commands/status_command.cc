#include "cli/commands/status_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/workspace/path_resolution.h"
#include "common/file_names.h"
#include "workspace/checkouts.h"
#include "workspace/server_path.h"
#include "workspace/snapshots.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

bool path_matches_filter(std::string_view path, std::string_view filter) {
  std::string lowered_filter = workspace::unicode_lowercase(filter);
  while (!lowered_filter.empty() && lowered_filter.back() == '/')
    lowered_filter.pop_back();
  if (lowered_filter.empty())
    return false;
  std::string lowered_path = workspace::unicode_lowercase(path);
  if (lowered_path == lowered_filter)
    return true;
  return lowered_path.size() > lowered_filter.size() &&
         lowered_path.compare(0, lowered_filter.size(), lowered_filter) == 0 &&
         lowered_path[lowered_filter.size()] == '/';
}

void walk_workspace_files(const fs::path& root, const workspace::IgnoreRules& ignore,
                          const std::function<void(const std::string&, const fs::path&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec)
    return;
  const std::string prefix = root.string();
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code type_error;
    if (it->is_directory(type_error))
      continue;  // follows a link to find out
    const fs::path& file = it->path();
    const std::string& full = file.native();
    if (full.size() <= prefix.size() + 1 || full.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::string relative = full.substr(prefix.size() + (prefix.back() == '/' ? 0 : 1));
    // Metadata, and files on their way in (ours, or the desktop client's
    // downloads), are no files of the user's.
    if (relative.starts_with(".quarvane") || relative.ends_with(".qvtmp") ||
        common::download_temp_pid(file.filename().native()))
      continue;
    if (ignore.is_ignored(relative))
      continue;
    visit(relative, file);
  }
}

namespace {

struct StatusEntry {
  std::string path;
  std::string status;
  std::optional<std::string> locked_by;
  std::int32_t version = 0;
  bool is_owned = false;
};

// What status needs of one listed file.
struct StatusListedFile {
  std::string path;
  std::int32_t current_revision = 0;  // 0 when the server gave none
  bool is_deleted = false;
};

// The server's side: its files and its locks, by path.
struct ServerState {
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  std::vector<StatusListedFile> files;
  std::vector<ServerLockInfo> locks;
  // The live rows of `files` by path, one per path (the later record of a
  // path wins): four bytes a file where a map of every path would take
  // fifty.
  std::vector<std::uint32_t> live_by_path;
  std::unordered_map<std::string_view, const ServerLockInfo*> lock_at;

  // The row of the live file at `path`, kNoRow when there is none.
  std::size_t row_of(std::string_view path) const {
    auto at = std::lower_bound(
        live_by_path.begin(), live_by_path.end(), path,
        [this](std::uint32_t row, std::string_view p) { return files[row].path < p; });
    if (at == live_by_path.end() || files[*at].path != path)
      return kNoRow;
    return *at;
  }
  const ServerLockInfo* lock_of(std::string_view path) const {
    auto found = lock_at.find(path);
    return found == lock_at.end() ? nullptr : found->second;
  }
};

CliResult<ServerState> fetch_server_state(ApiClient& api, const std::string& repo_id) {
  ServerState state;
  // Each record becomes its row as it is read, so the records are never
  // held beside the rows.
  auto listed = api.list_files_each(repo_id, [&state](ListedServerFile& file) {
    state.files.push_back(
        {std::move(file.path), file.current_revision.value_or(0), file.is_deleted});
  });
  if (!listed)
    return std::unexpected(listed.error());
  state.files.shrink_to_fit();
  auto locks = api.get_locks(repo_id);
  if (!locks)
    return std::unexpected(locks.error());
  state.locks = std::move(*locks);
  for (std::uint32_t row = 0; row < state.files.size(); ++row) {
    if (!state.files[row].is_deleted)
      state.live_by_path.push_back(row);
  }
  std::stable_sort(state.live_by_path.begin(), state.live_by_path.end(),
                   [&state](std::uint32_t a, std::uint32_t b) {
                     return state.files[a].path < state.files[b].path;
                   });
  // Of the rows of one path, in listing order once sorted, the last stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.live_by_path.size(); ++i) {
    const bool later_follows =
        i + 1 < state.live_by_path.size() &&
        state.files[state.live_by_path[i + 1]].path == state.files[state.live_by_path[i]].path;
    if (!later_follows)
      state.live_by_path[kept++] = state.live_by_path[i];
  }
  state.live_by_path.resize(kept);
  state.live_by_path.shrink_to_fit();
  for (const ServerLockInfo& lock : state.locks)
    state.lock_at[lock.file_path] = &lock;
  return state;
}

// Which paths the listing shows: every one without filters, else those the
// filters name. Filters name files and folders as every other command's
// paths do, from the current folder; "" is the whole workspace.
class Selection {
 public:
  static CliResult<Selection> resolve(const std::vector<std::string>& args,
                                      const workspace::LoadedWorkspace& workspace) {
    Selection selection;
    if (args.empty())
      return selection;
    selection.filtered_ = true;
    auto cwd = current_folder();
    if (!cwd)
      return std::unexpected(cwd.error());
    auto canonical_root = workspace_root(workspace.root);
    if (!canonical_root)
      return std::unexpected(canonical_root.error());
    for (const std::string& arg : args) {
      auto resolved = resolve_filter_arg(*cwd, workspace.root, *canonical_root, arg, std::cerr);
      if (!resolved)
        return std::unexpected(resolved.error());
      selection.filters_.insert(selection.filters_.end(), resolved->begin(), resolved->end());
    }
    return selection;
  }

  bool filtered() const { return filtered_; }
  bool contains(std::string_view path) const {
    return !filtered_ || std::any_of(filters_.begin(), filters_.end(), [&](const std::string& f) {
      return f.empty() || path_matches_filter(path, f);
    });
  }

 private:
  bool filtered_ = false;
  std::vector<std::string> filters_;
};

// Which of the server's files are on disk, by their place in
// ServerState::files: a large workspace's paths are not held a second time.
using FoundOnDisk = std::vector<bool>;

// The entries of the files on disk (an unchanged file only when filtered),
// and which of the server's files were found.
void add_local_entries(const workspace::LoadedWorkspace& workspace,
                       const workspace::IgnoreRules& ignore, const ServerState& server,
                       const Selection& selection, const std::string& user_id, FoundOnDisk& found,
                       std::vector<StatusEntry>& entries) {
  found.assign(server.files.size(), false);
  walk_workspace_files(workspace.root, ignore, [&](const std::string& path, const fs::path& file) {
    const std::size_t known = server.row_of(path);
    if (known != ServerState::kNoRow)
      found[known] = true;
    if (!selection.contains(path))
      return;
    const ServerLockInfo* lock = server.lock_of(path);
    if (known == ServerState::kNoRow) {
      entries.push_back({path, "new", std::nullopt, 0, false});
      return;
    }
    bool owned = lock != nullptr && std::to_string(lock->user_id) == user_id;
    std::string status;
    if (lock != nullptr && owned) {
      status = "locked";
    } else if (lock != nullptr) {
      status = "locked_other";
    } else if (is_writable_file(file)) {
      status = "modified";
    } else {
      status = "tracked";
    }
    if (status == "tracked" && !selection.filtered())
      return;
    entries.push_back({path, std::move(status),
                       lock ? std::optional<std::string>(lock->username) : std::nullopt,
                       server.files[known].current_revision, owned});
  });
}

// The entries of the server's files missing on disk.
void add_missing_entries(const workspace::LoadedWorkspace& workspace,
                         const workspace::IgnoreRules& ignore, const ServerState& server,
                         const Selection& selection, const FoundOnDisk& found,
                         std::vector<StatusEntry>& entries) {
  // A server file missing here was deleted only if this workspace had it;
  // one it never had (a colleague's new file) is still to come with a sync,
  // and a check-in must not send its deletion. What sync never brings (an
  // ignored file, a path no workspace may write) is no change of the user's.
  // What the workspace had is read once a file is missing: a workspace that
  // holds every file never needs it.
  std::optional<workspace::FileSnapshots> snapshots;
  workspace::CheckedOutSet checked_out;
  for (std::size_t i = 0; i < server.files.size(); ++i) {
    const StatusListedFile& file = server.files[i];
    if (file.is_deleted || found[i] || !selection.contains(file.path))
      continue;
    if (server.row_of(file.path) != i)
      continue;  // a later record of the same path wins
    if (!snapshots) {
      // Only the missing files' snapshots are asked about.
      snapshots = workspace::load_snapshots(workspace.root, [&](std::string_view path) {
        const std::size_t row = server.row_of(path);
        return row != ServerState::kNoRow && !found[row];
      });
      if (!workspace.workspace_id.empty())
        checked_out = workspace::load_checkouts(workspace.root, workspace.workspace_id);
    }
    const bool had = snapshots->files.contains(file.path) || checked_out.contains(file.path);
    if (!had && (!workspace::is_valid_server_path(file.path) || ignore.is_ignored(file.path)))
      continue;
    const ServerLockInfo* lock = server.lock_of(file.path);
    entries.push_back({file.path, had ? "deleted" : "not_synced",
                       lock ? std::optional<std::string>(lock->username) : std::nullopt,
                       file.current_revision, false});
  }
}

struct StatusSummary {
  std::uint64_t modified = 0, added = 0, deleted = 0, others = 0, not_synced = 0;
};

StatusSummary summarize(const std::vector<StatusEntry>& entries) {
  StatusSummary summary;
  for (const StatusEntry& entry : entries) {
    if (entry.status == "modified" || entry.status == "locked")
      ++summary.modified;
    if (entry.status == "new")
      ++summary.added;
    if (entry.status == "deleted")
      ++summary.deleted;
    if (entry.status == "locked_other")
      ++summary.others;
    if (entry.status == "not_synced")
      ++summary.not_synced;
  }
  return summary;
}

void print_status_json(const std::vector<StatusEntry>& entries, const StatusSummary& summary) {
  JsonValue::Array files;
  for (const StatusEntry& entry : entries) {
    files.push_back(JsonValue::ordered({{"path", entry.path},
                                        {"status", entry.status},
                                        {"locked_by", entry.locked_by},
                                        {"is_owned", entry.is_owned},
                                        {"version", entry.version}}));
  }
  print_pretty_json(JsonValue::ordered({
      {"files", std::move(files)},
      {"summary", JsonValue::ordered({{"modified", summary.modified},
                                      {"new", summary.added},
                                      {"deleted", summary.deleted},
                                      {"locked_by_others", summary.others},
                                      {"not_synced", summary.not_synced}})},
  }));
}

void print_status_text(const std::vector<StatusEntry>& entries, const StatusSummary& summary) {
  std::string text;
  auto group = [&](std::string_view heading, auto&& want, auto&& line) {
    bool any = false;
    for (const StatusEntry& entry : entries) {
      if (!want(entry))
        continue;
      if (!any) {
        text += heading;
        text += '\n';
        any = true;
      }
      text += line(entry);
      text += '\n';
    }
  };
  group(
      "Modified:",
      [](const StatusEntry& e) { return e.status == "modified" || e.status == "locked"; },
      [](const StatusEntry& e) {
        return "  M  " + terminal_text(e.path) +
               (e.locked_by ? " (locked by " + terminal_text(*e.locked_by) + ")" : "");
      });
  group(
      "New:", [](const StatusEntry& e) { return e.status == "new"; },
      [](const StatusEntry& e) { return "  A  " + terminal_text(e.path); });
  group(
      "Deleted:", [](const StatusEntry& e) { return e.status == "deleted"; },
      [](const StatusEntry& e) { return "  D  " + terminal_text(e.path); });
  group(
      "Locked by others:", [](const StatusEntry& e) { return e.status == "locked_other"; },
      [](const StatusEntry& e) {
        return "  L  " + terminal_text(e.path) + "  (locked by " +
               terminal_text(e.locked_by.value_or("")) + ")";
      });
  group(
      "Not synced yet (run 'quarvane sync'):",
      [](const StatusEntry& e) { return e.status == "not_synced"; },
      [](const StatusEntry& e) { return "  S  " + terminal_text(e.path); });
  if (entries.empty()) {
    text += "No changes\n";
  } else {
    text += fmt::format("\n{} modified, {} new, {} deleted, {} locked by others", summary.modified,
                        summary.added, summary.deleted, summary.others);
    text +=
        summary.not_synced == 0 ? "\n" : fmt::format(", {} not synced yet\n", summary.not_synced);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

CliResult<void> run_status(const StatusArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  auto server = fetch_server_state(ws->session.api, workspace.repository_id);
  if (!server)
    return std::unexpected(server.error());
  auto selection = Selection::resolve(args.paths, workspace);
  if (!selection)
    return std::unexpected(selection.error());

  workspace::IgnoreRules ignore = load_ignore_rules(workspace.root, std::cerr);
  FoundOnDisk found;
  std::vector<StatusEntry> entries;
  add_local_entries(workspace, ignore, *server, *selection, ws->session.user.id, found, entries);
  add_missing_entries(workspace, ignore, *server, *selection, found, entries);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });

  const StatusSummary summary = summarize(entries);
  if (args.json) {
    print_status_json(entries, summary);
  } else {
    print_status_text(entries, summary);
  }
  return {};
}

}  // namespace quarvane::cli
