#include "cli/commands/status_command.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/app/output.h"
#include "cli/commands/command_support.h"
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

}  // namespace

CliResult<void> run_status(const StatusArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  auto files = ws->session.api.list_files(workspace.repository_id);
  if (!files)
    return std::unexpected(files.error());
  auto locks = ws->session.api.get_locks(workspace.repository_id);
  if (!locks)
    return std::unexpected(locks.error());

  std::unordered_map<std::string_view, const ListedServerFile*> server;
  server.reserve(files->size());
  for (const ListedServerFile& file : *files) {
    if (!file.is_deleted)
      server[file.path] = &file;
  }
  std::unordered_map<std::string_view, const ServerLockInfo*> lock_of;
  for (const ServerLockInfo& lock : *locks)
    lock_of[lock.file_path] = &lock;

  // Filters name files and folders as every other command's paths do, from
  // the current folder; "" is the whole workspace.
  std::vector<std::string> filters;
  if (!args.paths.empty()) {
    auto cwd = current_folder();
    if (!cwd)
      return std::unexpected(cwd.error());
    auto canonical_root = workspace_root(workspace.root);
    if (!canonical_root)
      return std::unexpected(canonical_root.error());
    for (const std::string& arg : args.paths) {
      auto resolved = resolve_filter_arg(*cwd, workspace.root, *canonical_root, arg, std::cerr);
      if (!resolved)
        return std::unexpected(resolved.error());
      filters.insert(filters.end(), resolved->begin(), resolved->end());
    }
  }
  const bool filtered = !args.paths.empty();
  auto selected = [&](std::string_view path) {
    return !filtered || std::any_of(filters.begin(), filters.end(), [&](const std::string& f) {
      return f.empty() || path_matches_filter(path, f);
    });
  };

  workspace::IgnoreRules ignore = load_ignore_rules(workspace.root, std::cerr);
  std::unordered_set<std::string> local;
  std::vector<StatusEntry> entries;
  walk_workspace_files(workspace.root, ignore, [&](const std::string& path, const fs::path& file) {
    local.insert(path);
    if (!selected(path))
      return;
    const ServerLockInfo* lock = nullptr;
    if (auto found = lock_of.find(path); found != lock_of.end())
      lock = found->second;
    auto known = server.find(path);
    if (known == server.end()) {
      entries.push_back({path, "new", std::nullopt, 0, false});
      return;
    }
    bool owned = lock != nullptr && std::to_string(lock->user_id) == ws->session.user.id;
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
    if (status == "tracked" && !filtered)
      return;
    entries.push_back({path, std::move(status),
                       lock ? std::optional<std::string>(lock->username) : std::nullopt,
                       known->second->current_revision.value_or(0), owned});
  });
  // A server file missing here was deleted only if this workspace had it;
  // one it never had (a colleague's new file) is still to come with a sync,
  // and a check-in must not send its deletion. What sync never brings (an
  // ignored file, a path no workspace may write) is no change of the user's.
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(workspace.root);
  const workspace::CheckedOutSet checked_out =
      workspace.workspace_id.empty()
          ? workspace::CheckedOutSet{}
          : workspace::load_checkouts(workspace.root, workspace.workspace_id);
  for (const ListedServerFile& file : *files) {
    if (file.is_deleted || local.contains(file.path) || !selected(file.path))
      continue;
    if (server[file.path] != &file)
      continue;  // a later record of the same path wins
    const bool had = snapshots.files.contains(file.path) || checked_out.contains(file.path);
    if (!had && (!workspace::is_valid_server_path(file.path) || ignore.is_ignored(file.path)))
      continue;
    const ServerLockInfo* lock = nullptr;
    if (auto found = lock_of.find(file.path); found != lock_of.end())
      lock = found->second;
    entries.push_back({file.path, had ? "deleted" : "not_synced",
                       lock ? std::optional<std::string>(lock->username) : std::nullopt,
                       file.current_revision.value_or(0), false});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });

  std::uint64_t modified = 0, added = 0, deleted = 0, others = 0, not_synced = 0;
  for (const StatusEntry& entry : entries) {
    if (entry.status == "modified" || entry.status == "locked")
      ++modified;
    if (entry.status == "new")
      ++added;
    if (entry.status == "deleted")
      ++deleted;
    if (entry.status == "locked_other")
      ++others;
    if (entry.status == "not_synced")
      ++not_synced;
  }

  if (args.json) {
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
        {"summary", JsonValue::ordered({{"modified", modified},
                                        {"new", added},
                                        {"deleted", deleted},
                                        {"locked_by_others", others},
                                        {"not_synced", not_synced}})},
    }));
    return {};
  }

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
    text += fmt::format("\n{} modified, {} new, {} deleted, {} locked by others", modified, added,
                        deleted, others);
    text += not_synced == 0 ? "\n" : fmt::format(", {} not synced yet\n", not_synced);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

}  // namespace quarvane::cli
