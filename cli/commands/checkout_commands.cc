/*
 * Runs the commands that take, list, release and extend file locks on the server, and keeps the
 * local files in step with them. Each command opens the workspace session first and hands any
 * failure back as a CliError. Taking and releasing turn the arguments into repository paths, ask
 * the server, and only then change a file's read-only attribute and the workspace's record of
 * checkouts. Which files become writable after a partly refused checkout is decided from the
 * server's lock list, since its reply is used only for counts.
 */
#include "cli/commands/checkout_commands.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cli/api/api_client.h"
#include "cli/commands/command_support.h"
#include "cli/output/output.h"
#include "cli/workspace/path_resolution.h"
#include "cli/workspace/paths_file.h"
#include "common/file_attributes.h"
#include "common/url_encoding.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"
#include "workspace/unicode_text.h"

namespace quarvane::cli {

namespace fs = std::filesystem;

namespace {

// Keeps the order of first mention: arguments that resolve to A, B, A give A, B, so a file named
// twice is asked for once.
void push_unique(std::vector<std::string>& list, std::string path) {
  if (std::find(list.begin(), list.end(), path) == list.end())
    list.push_back(std::move(path));
}

// Refused paths named in an error, at most this many; the rest are counted.
constexpr std::size_t kRefusedNamed = 10;

// Why the locks asked for were not all granted: each refused path with the
// holder the lock list names, or without one when no list could be read.
CliError refused_locks(std::uint64_t failed, const std::vector<std::string>& refused,
                       const std::vector<ServerLockInfo>* locks) {
  // With no list, or with a list that shows every requested path as the user's own, there is no
  // path to name, so the message falls back on the server's count.
  if (locks == nullptr || refused.empty()) {
    return CliError::other(
        fmt::format("{} file(s) not checked out: the server refused their locks", failed));
  }
  std::string named;
  for (std::size_t i = 0; i < refused.size() && i < kRefusedNamed; ++i) {
    const std::string& path = refused[i];
    // A refused path may have no entry in the list, for instance when its holder let go between
    // the checkout and the listing; it is then named without a holder.
    auto held = std::find_if(locks->begin(), locks->end(),
                             [&](const ServerLockInfo& lock) { return lock.file_path == path; });
    named += (i == 0 ? "" : ", ") + path +
             (held == locks->end() ? " (lock refused)" : " (locked by " + held->username + ")");
  }
  // With 12 refused paths the loop above names ten and this adds ", and 2 more"; the total at the
  // front of the message still says 12.
  if (refused.size() > kRefusedNamed)
    named += fmt::format(", and {} more", refused.size() - kRefusedNamed);
  return CliError::other(fmt::format("{} file(s) not checked out: {}", refused.size(), named));
}

// A file that is not on disk counts as done, since a path can be checked out from the server's
// list or with --add before it exists here. The status is read without following a link, so a link
// whose target is gone still counts as present.
CliResult<void> set_readonly_if_present(const fs::path& file, bool readonly) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec)))
    return {};
  if (auto changed = common::set_readonly(file, readonly); !changed) {
    return std::unexpected(CliError::io(changed.error()));
  }
  return {};
}

// The server's live files whose paths a workspace may hold, fetched once
// on first need.
class ServerPaths {
 public:
  // Keeps references to both arguments, so they must outlive this object. Building it sends no
  // request.
  ServerPaths(ApiClient& api, const std::string& repo_id) : api_(api), repo_id_(repo_id) {}
  CliResult<const std::vector<std::string>*> get() {
    if (!paths_) {
      auto files = api_.list_files(repo_id_);
      if (!files)
        return std::unexpected(files.error());
      // Filled only after the request succeeded: a failed one leaves paths_ unset, and the next
      // get() asks again. Once filled it is not changed, so the pointer get() returns stays good
      // as long as this object lives.
      paths_.emplace();
      for (const ListedServerFile& file : *files) {
        if (!file.is_deleted && workspace::is_valid_server_path(file.path))
          paths_->push_back(file.path);
      }
    }
    return &*paths_;
  }

 private:
  ApiClient& api_;
  const std::string& repo_id_;
  std::optional<std::vector<std::string>> paths_;
};

// The repository paths the arguments name: a file on disk, a new file's
// place with --add, or else a live file on the server.
CliResult<std::vector<std::string>> resolve_checkout_paths(
    const std::vector<std::string>& arguments, bool add,
    const workspace::LoadedWorkspace& workspace, ApiClient& api) {
  auto cwd = current_folder();
  if (!cwd)
    return std::unexpected(cwd.error());
  auto canonical_root = workspace_root(workspace.root);
  if (!canonical_root)
    return std::unexpected(canonical_root.error());

  ServerPaths server(api, workspace.repository_id);
  std::vector<std::string> paths;
  // The first argument that cannot be resolved ends the whole command. No lock has been asked for
  // at this point, so a mistyped name among several leaves nothing half done.
  for (const std::string& arg : arguments) {
    auto on_disk = resolve_path_arg(*cwd, workspace.root, *canonical_root, arg, std::cerr);
    if (!on_disk)
      return std::unexpected(on_disk.error());
    if (*on_disk) {
      push_unique(paths, **on_disk);
      continue;
    }
    // With --add the first guess is taken without asking the server whether the path exists there.
    // No guess at all means the file would have no folder to stand in.
    if (add) {
      auto guesses = resolve_missing_path(*cwd, workspace.root, *canonical_root, arg);
      if (!guesses)
        return std::unexpected(guesses.error());
      if (guesses->empty()) {
        return std::unexpected(CliError::other(
            "file not found: " + arg + " (its parent directory does not exist in the workspace)"));
      }
      push_unique(paths, guesses->front());
      continue;
    }
    // Reached only by an argument that is not on disk and came without --add, so a checkout of
    // files that are all present never fetches the server's file list.
    auto server_list = server.get();
    if (!server_list)
      return std::unexpected(server_list.error());
    auto guesses = resolve_missing_path(*cwd, workspace.root, *canonical_root, arg);
    if (!guesses)
      return std::unexpected(guesses.error());
    // The argument as typed, once normalized, comes first, followed by the places it could mean
    // from the current folder. A guess equal to an earlier candidate is dropped.
    std::vector<std::string> candidates{normalize_repo_path(arg)};
    for (std::string& guess : *guesses) {
      if (std::find(candidates.begin(), candidates.end(), guess) == candidates.end()) {
        candidates.push_back(std::move(guess));
      }
    }
    auto matched = match_server_path(**server_list, candidates, arg);
    if (!matched)
      return std::unexpected(matched.error());
    if (!*matched) {
      return std::unexpected(CliError::other(
          "file not found: " + arg +
          " (not on disk and not on the server). Use --add to check out a brand-new file."));
    }
    push_unique(paths, **matched);
  }
  return paths;
}

// Which requested paths the user now holds the lock of (tracked) and which
// were refused, when the server granted fewer than asked; the lock list it
// was told from, unless it could not be read.
struct Granted {
  std::vector<std::string> tracked;
  std::vector<std::string> refused;
  // Starts as an empty list, which is a success: it turns into an error only when the list was
  // needed and could not be read. run_checkout passes that error on to refused_locks as a null
  // pointer.
  CliResult<std::vector<ServerLockInfo>> locks = std::vector<ServerLockInfo>();
};

Granted sort_granted(ApiClient& api, const WorkspaceSession& ws,
                     const std::vector<std::string>& paths, std::uint64_t locks_failed) {
  Granted granted;
  // When nothing failed, every requested path was granted and the second request is spared.
  if (locks_failed == 0) {
    granted.tracked = paths;
  } else if (granted.locks = api.get_locks(ws.workspace.repository_id); granted.locks) {
    // User names are compared in lower case on both sides, so "Anna" in the session matches "anna"
    // in the lock list. Paths must match exactly.
    const std::string me = workspace::unicode_lowercase(ws.session.user.username);
    for (const std::string& path : paths) {
      bool mine = std::any_of(
          granted.locks->begin(), granted.locks->end(), [&](const ServerLockInfo& lock) {
            return lock.file_path == path && workspace::unicode_lowercase(lock.username) == me;
          });
      (mine ? granted.tracked : granted.refused).push_back(path);
    }
  } else {
    print_err("Warning: could not verify lock ownership (" + granted.locks.error().message() +
              "); tracking all requested paths");
    // Here refused stays empty although some locks failed, so the final error can give only their
    // number.
    granted.tracked = paths;
  }
  return granted;
}

}  // namespace

// Resolves and checks every path before the one request that takes the locks, then makes the
// granted files writable and records them. The result is printed even when some locks were
// refused, and the error follows it: of three files with one refused, the output says 2 checked
// out and 1 failed, and the command still fails, naming the third.
CliResult<void> run_checkout(const CheckoutArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  ApiClient& api = ws->session.api;

  auto gathered = path_arguments(args.paths, args.paths_file);
  if (!gathered)
    return std::unexpected(gathered.error());
  auto paths = resolve_checkout_paths(*gathered, args.add, workspace, api);
  if (!paths)
    return std::unexpected(paths.error());
  if (auto sendable = check_sendable_paths(*paths); !sendable)
    return std::unexpected(sendable.error());
  auto counts = api.checkout(workspace.repository_id, *paths, args.force);
  if (!counts)
    return std::unexpected(counts.error());

  const Granted granted = sort_granted(api, *ws, *paths, counts->locks_failed);
  for (const std::string& path : granted.tracked) {
    if (auto cleared = set_readonly_if_present(local_file(workspace.root, path), false); !cleared) {
      return cleared;
    }
  }
  // The record is kept under the workspace's id, so a workspace without one skips this step; its
  // files have been made writable all the same.
  if (!granted.tracked.empty() && !workspace.workspace_id.empty()) {
    workspace::update_checkouts(workspace.root, workspace.workspace_id, granted.tracked, {});
  }

  if (args.json) {
    print_pretty_json(JsonValue::ordered({{"acquired", counts->locks_acquired},
                                          {"failed", counts->locks_failed},
                                          {"paths", granted.tracked}}));
  } else {
    print_out(fmt::format("{} file(s) checked out, {} failed", counts->locks_acquired,
                          counts->locks_failed));
    if (counts->locks_failed != 0)
      print_out("Some files may be locked by other users.");
  }
  // A lock not granted is work left undone, whatever was granted beside it.
  if (counts->locks_failed != 0) {
    return std::unexpected(refused_locks(counts->locks_failed, granted.refused,
                                         granted.locks ? &*granted.locks : nullptr));
  }
  return {};
}

CliResult<void> run_lock_list(const LockListArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  auto locks = ws->session.api.get_locks(ws->workspace.repository_id);
  if (!locks)
    return std::unexpected(locks.error());
  // Decided before the check for an empty list, so a script gets JSON even when there are no
  // locks.
  if (args.json) {
    print_pretty_json(*locks);
    return {};
  }
  if (locks->empty()) {
    print_out("No active locks");
    return {};
  }
  print_out(fmt::format("{:<40} {:<15} Acquired", "File", "User"));
  print_out(std::string(70, '-'));
  for (const ServerLockInfo& lock : *locks) {
    // The widths are minimums: a path longer than 40 characters is printed whole and pushes the
    // other columns to the right.
    print_out(fmt::format("{:<40} {:<15} {}", lock.file_path, lock.username, lock.acquired_at));
  }
  return {};
}

CliResult<void> run_lock_release(const LockReleaseArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  const workspace::LoadedWorkspace& workspace = ws->workspace;
  auto paths = resolve_path_args(workspace, args.paths, std::cerr);
  if (!paths)
    return std::unexpected(paths.error());
  if (auto sendable = check_sendable_paths(*paths); !sendable)
    return std::unexpected(sendable.error());

  // Read once before the loop; every path is compared with this same state.
  const workspace::FileSnapshots snapshots = workspace::load_snapshots(workspace.root);
  const std::string route =
      fmt::format("/api/locks/{}/release", common::encode_path_segment(workspace.repository_id));
  std::vector<std::string> released;
  for (const std::string& path : *paths) {
    // Each path goes in a request of its own, so a failure belongs to one known path: it is
    // skipped, its file and checkout record stay as they are, and the remaining paths are still
    // tried.
    JsonValue body = JsonValue::object({{"paths", JsonValue::array({JsonValue(path)})}});
    auto reply = ws->session.api.request_with_body("POST", route, std::move(body));
    if (!reply) {
      if (!args.json) {
        print_err("Warning: failed to release lock on " + path + ": " + reply.error().message());
      }
      continue;
    }
    // A file is made read-only again only when it is exactly what the
    // snapshot recorded; an edited one stays writable, so status, checkin
    // --all and sync all keep seeing it as a local edit.
    fs::path file = local_file(workspace.root, path);
    auto stamp = local_stamp(file);
    auto snapshot = snapshots.files.find(path);
    // Size and time in milliseconds must both match. A file whose time differs by 1 ms counts as
    // edited even at the same size, and so does one the snapshot does not know.
    bool unchanged = stamp && snapshot != snapshots.files.end() &&
                     stamp->size == snapshot->second.size &&
                     stamp->mtime_ms == snapshot->second.mtime_ms;
    if (unchanged) {
      if (auto set = set_readonly_if_present(file, true); !set)
        return set;
    } else if (stamp && is_writable_file(file)) {
      print_err("Warning: " + path +
                " has local changes; it stays writable (check it in, or 'quarvane revert' it)");
    }
    // Added whether or not the file could be made read-only, because the server has already
    // released the lock. A file missing from disk gets here too, with no warning.
    released.push_back(path);
  }
  if (!released.empty() && !workspace.workspace_id.empty()) {
    workspace::update_checkouts(workspace.root, workspace.workspace_id, {}, released);
  }
  const std::string message = fmt::format("{} lock(s) released", released.size());
  if (args.json) {
    print_success_line(message);
  } else {
    print_out(message);
  }
  return {};
}

// Extends the locks listed under the session's user name: it reads the list, picks those paths and
// sends them back in one request. The number reported is the server's, not the number of paths
// sent.
CliResult<void> run_lock_heartbeat(const LockHeartbeatArgs& args) {
  auto ws = open_workspace_session();
  if (!ws)
    return std::unexpected(ws.error());
  auto locks = ws->session.api.get_locks(ws->workspace.repository_id);
  if (!locks)
    return std::unexpected(locks.error());
  std::vector<std::string> mine;
  for (const ServerLockInfo& lock : *locks) {
    if (lock.username == ws->session.user.username)
      mine.push_back(lock.file_path);
  }
  auto report = [&](std::int64_t extended) {
    if (args.json) {
      print_pretty_json(JsonValue::ordered({{"extended", extended}}));
    } else {
      print_out(fmt::format("{} lock(s) extended", extended));
    }
  };
  // Without locks of the user's own no heartbeat is sent. JSON output keeps its usual shape with a
  // count of 0, while the text says so in words.
  if (mine.empty()) {
    if (args.json) {
      report(0);
    } else {
      print_out("No locks to extend");
    }
    return {};
  }
  // The body is a bare array of paths, unlike the release request, which wraps its array in an
  // object under "paths".
  JsonValue::Array items;
  for (const std::string& path : mine)
    items.emplace_back(path);
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("/api/locks/{}/heartbeat",
                            common::encode_path_segment(ws->workspace.repository_id));
  request.headers.push_back("Content-Type: application/json");
  request.body = write_compact(JsonValue(std::move(items)));
  auto response = ws->session.api.send(std::move(request));
  if (!response)
    return std::unexpected(format_error_chain(std::move(response.error())));
  // A reply with an error status still arrives here as a response, so anything outside 200 to 299
  // has to be turned into an error before the body is read as a count.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(map_api_error(response->status, utf8_lossy(response->body)));
  }
  auto decoded = decode_count(response->body);
  if (!decoded)
    return std::unexpected(format_error_chain(HttpFailure::decode(decoded.error().text())));
  // A reply that decodes but carries no count is reported as 0.
  report(decoded->data.value_or(0));
  return {};
}

}  // namespace quarvane::cli
