// checkin_files, up to the commit: the gate, the split of the named paths
// into uploads and deletions, the locks, the default changelist, the upload
// session and the upload itself.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "common/log.h"
#include "common/rfc3339.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/transfer/log_targets.h"
#include "desktop/transfer/upload_driver.h"
#include "desktop/workspace/checkin_context.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/open_workspace_client.h"
#include "desktop/workspace/owned_checkouts.h"
#include "workspace/checkouts.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// The cast fixes the precision at nanoseconds, whatever tick `system_clock` has on the platform.
common::UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Ignores case for the ASCII letters only and compares all other bytes exactly, so the locale
// plays no part: "Anna" matches "ANNA". The length check also keeps the index into `b` in range.
bool same_user(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// Named files that exist are uploaded; those that are gone become deletions.
// Only "not found" means gone: a file that cannot be looked at is no reason
// to delete it on the server. What is there but is no regular file (a
// folder, a pipe, a socket, a device, or a link to one) is refused before
// anything is locked: there is no content to send, and reading a pipe would
// wait for a writer for ever.
CommandResult<void> split_paths(CheckinContext& c, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code ec;
    // Looks at the name itself without following a link. A link whose target is missing thus
    // counts as present and is refused below, instead of turning into a deletion on the server.
    const fs::file_status status = fs::symlink_status(c.root / path, ec);
    if (fs::exists(status)) {
      std::error_code followed;
      // This check does follow links, so a link to a regular file is accepted. If the target
      // cannot be examined, the result is not a regular file either and the path is refused.
      if (!fs::is_regular_file(fs::status(c.root / path, followed))) {
        return std::unexpected(
            CommandError::file_error(fmt::format("Cannot check in {}: not a regular file", path)));
      }
      c.upload_paths.push_back(path);
      continue;
    }
    // Both error codes mean that nothing has this name; `not_a_directory` appears for "a/b.txt"
    // once "a" has become a file. Anything else, such as a denied permission, ends the check-in.
    if (status.type() != fs::file_type::not_found && ec != std::errc::no_such_file_or_directory &&
        ec != std::errc::not_a_directory) {
      return std::unexpected(
          CommandError::file_error(fmt::format("Cannot read {}: {}", path, ec.message())));
    }
    log::warn(kFilesLogTarget,
              "checkin: file no longer exists locally, treating as delete: " + path);
    c.delete_paths.push_back(path);
  }
  return {};
}

// The upload paths whose lock the user held before this check-in asked for
// locks; nullopt when the server cannot say.
std::optional<std::set<std::string>> locks_held_before(const CheckinContext& c,
                                                       const std::optional<std::string>& user) {
  // Without a user name no lock can be matched, so none counts as held before. This differs from
  // nullopt, which makes lock_upload_paths release nothing.
  if (!user)
    return std::set<std::string>{};
  CommandResult<std::vector<LocalFileEntry>> status =
      c.api.file_status(c.workspace.id, c.upload_paths);
  if (!status)
    return std::nullopt;
  std::set<std::string> held;
  for (const LocalFileEntry& entry : *status) {
    if (entry.locked_by && same_user(*entry.locked_by, *user))
      held.insert(entry.path);
  }
  return held;
}

// Locks the upload paths. When some lock is refused, the locks this request
// newly took are let go again: the check-in stops, and a lock kept on a file
// the user never checked out would block everyone else until it expires.
asio::awaitable<CommandResult<void>> lock_upload_paths(CheckinContext& c,
                                                       const std::optional<std::string>& user) {
  // Has to be asked before the checkout request below: afterwards a lock the user already had
  // looks the same as one just taken.
  std::optional<std::set<std::string>> before =
      co_await c.ctx.run_blocking([&] { return locks_held_before(c, user); });
  CommandResult<LockCounts> counts =
      co_await c.ctx.run_blocking([&] { return c.api.checkout(c.workspace.id, c.upload_paths); });
  if (!counts) {
    co_return std::unexpected(CommandError::server_error(
        "Failed to checkout files before commit: " + counts.error().display_text()));
  }
  log::info(kFilesLogTarget, fmt::format("Pre-commit checkout: acquired={}, failed={}",
                                         counts->acquired, counts->failed));
  std::vector<std::string> owned = co_await c.ctx.run_blocking([&] {
    return filter_owned_checkouts(c.api, c.workspace.id, c.upload_paths, counts->failed, user);
  });
  // Example: A was locked by the user before, B is newly locked and C is refused. `owned` is then
  // A and B, B is released, and only A is recorded as checked out. If the earlier locks are
  // unknown, nothing is released, as that could drop a lock the user was relying on.
  if (counts->failed > 0 && before) {
    std::vector<std::string> newly;
    std::vector<std::string> kept;
    for (const std::string& path : owned)
      (before->contains(path) ? kept : newly).push_back(path);
    if (!newly.empty()) {
      CommandResult<void> released =
          co_await c.ctx.run_blocking([&] { return c.api.release_locks(c.workspace.id, newly); });
      if (!released) {
        log::warn(kFilesLogTarget, "checkin: could not release the locks it took: " +
                                       released.error().display_text());
        // The release failed, so these locks have to be presumed still held; recording all of them
        // keeps the workspace's checkouts in step with the server.
        kept = owned;
      }
    }
    owned = std::move(kept);
  }
  co_await c.ctx.run_blocking([&] {
    std::lock_guard records(workspace_records_lock());
    // Recorded even when the check-in is about to stop, so the locks that remain show up as
    // checkouts. The error for refused locks is therefore returned only after this step.
    workspace::update_checkouts(c.root, c.workspace.workspace_id, owned, {});
    // The changelists are touched only if every lock was granted; a check-in that stops here
    // leaves them as they were.
    if (counts->failed == 0) {
      ChangelistStore store = load_changelist_store(c.root, c.workspace.workspace_id);
      changelist_paths_filter(store.changelists, c.upload_paths);
      save_changelist_store(c.root, c.workspace.workspace_id, store);
    }
  });
  if (counts->failed > 0) {
    co_return std::unexpected(CommandError::server_error(fmt::format(
        "Failed to acquire locks for {} file(s). Another user may have them checked out.",
        counts->failed)));
  }
  co_return CommandResult<void>{};
}

// Resumes the stored session or starts a new one, then adds the paths of this check-in. A stored
// session that cannot be loaded is an error, not a reason to start afresh.
CommandResult<UploadSession> open_upload_session(const CheckinContext& c) {
  auto failed = [](std::string_view why) {
    return std::unexpected(
        CommandError::server_error(fmt::format("Failed to create upload session: {}", why)));
  };
  std::expected<std::optional<UploadSession>, std::string> stored = load_upload_session(c.root);
  if (!stored)
    return failed(stored.error());
  const common::UtcTime now = utc_now();
  UploadSession session;
  // Repository and message must both match for a resume. With a different message the old session
  // is removed and its progress is not carried over.
  if (*stored && (*stored)->repo_id == c.workspace.id && (*stored)->message == c.message) {
    session = std::move(**stored);
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    for (const records::FileUploadState& f : session.files) {
      uploaded += f.uploaded_chunks.size();
      total += f.total_chunks;
    }
    log::info(kUploadStateLogTarget,
              fmt::format("Resuming upload session {} ({}/{} chunks uploaded)",
                          session.id.substr(0, 8), uploaded, total));
  } else {
    if (*stored) {
      if (auto removed = remove_upload_session(c.root); !removed)
        return failed(removed.error().detail());
    }
    session = new_upload_session(c.workspace.id, c.message, now);
  }
  // Needed for a resumed session too, since the files named now may differ from those it already
  // holds.
  add_upload_paths(session, c.upload_paths, now);
  return session;
}

// Best effort: a failed save puts a later resume at risk but does not harm the upload at hand, so
// it is logged and not returned.
void save_session_quietly(const CheckinContext& c, const UploadSession& session) {
  if (auto saved = save_upload_session(session, c.root); !saved)
    log::warn(kFilesLogTarget,
              "checkin: could not save the upload session: " + saved.error().detail());
}

asio::awaitable<CommandResult<void>> upload(CheckinContext& c, std::uint64_t parallel_uploads) {
  CommandResult<UploadSession> opened =
      co_await c.ctx.run_blocking([&] { return open_upload_session(c); });
  if (!opened)
    co_return std::unexpected(std::move(opened.error()));
  c.session = std::move(*opened);
  // Refers into the context, so the chunk lists and stamps that the upload leaves in the session
  // are what commit_checkin reads later.
  UploadSession& session = *c.session;

  UploadOptions options;
  // Keeps the configured number within 1 to 32: 0 becomes 1 and 100 becomes 32.
  options.parallel_uploads = std::clamp<std::uint64_t>(parallel_uploads, 1, 32);
  options.compression_level = 3;
  // Named: GCC 12 destroys a braced temporary handed to a coroutine twice.
  UploadProgressContext progress{c.ctx.events, c.workspace.workspace_id};
  std::expected<void, std::string> uploaded =
      co_await upload_driver(*c.ctx.runtime, options, c.api, c.workspace.id, c.root, session,
                             c.cancel, std::move(progress));
  // Comes before the error check, so that a failed or cancelled upload also leaves its progress on
  // disk for the next run.
  co_await c.ctx.run_blocking([&] { save_session_quietly(c, session); });
  if (!uploaded) {
    // Matches the driver's exact text for a cancel. If that wording changes, the user sees the
    // driver's text instead of this one.
    co_return std::unexpected(CommandError::server_error(
        uploaded.error() == "Upload cancelled" ? "Upload cancelled by user" : uploaded.error()));
  }

  // A resumed session can hold files from an earlier selection. Only those named in this check-in
  // may become commit entries, and the set makes that lookup cheap.
  const std::set<std::string> selected(c.upload_paths.begin(), c.upload_paths.end());
  for (const records::FileUploadState& file : session.files) {
    for (std::uint64_t size : file.chunk_sizes)
      c.total_bytes += size;
    if (!selected.contains(file.path)) {
      log::debug(kFilesLogTarget, "Skipping session file not in current selection: " + file.path);
      continue;
    }
    records::CommitFileEntry entry{std::string(kCheckinAdd), {}, file.path};
    // The three lists describe the same chunks side by side. Taking the shortest length keeps the
    // index within all of them: lengths 4, 4 and 3 give three chunks.
    const std::size_t n =
        std::min({file.chunk_hashes.size(), file.chunk_offsets.size(), file.chunk_sizes.size()});
    for (std::size_t i = 0; i < n; ++i)
      entry.chunks.push_back({0, file.chunk_hashes[i], file.chunk_offsets[i], file.chunk_sizes[i]});
    c.entries.push_back(std::move(entry));
  }
  co_return CommandResult<void>{};
}

// Runs the stages in order: checks, split, locks, upload, commit. Each stage returns its error at
// once, so a failed check leaves the server untouched and nothing is committed unless locks and
// upload both succeeded.
asio::awaitable<CommandResult<void>> run_checkin(CommandContext ctx, std::vector<std::string> paths,
                                                 std::string message,
                                                 std::vector<std::string> delete_paths,
                                                 bool compiled_ok, CheckinOptions options) {
  CommandResult<OpenWorkspaceClient> open = co_await open_workspace_client(ctx, false);
  if (!open)
    co_return std::unexpected(std::move(open.error()));
  std::uint64_t parallel_uploads = 0;
  CancelFlag cancel;
  {
    // Copies what is needed from the shared state and releases the lock at the end of the block,
    // well before the long transfer starts.
    auto state = co_await ctx.state->read();
    parallel_uploads = state->config.parallel_uploads;
    cancel = state->upload_cancel;
  }
  // Values are given by position and must follow the member order of CheckinContext. The empty
  // ones, such as the upload paths, session and entries, are filled by the stages below.
  CheckinContext c{ctx,
                   std::move(options),
                   open->workspace,
                   open->workspace.local_path,
                   open->client,
                   std::move(message),
                   {},
                   std::move(delete_paths),
                   compiled_ok,
                   cancel,
                   {},
                   std::nullopt,
                   {},
                   0};
  if (c.workspace.local_path.empty()) {
    co_return std::unexpected(CommandError::repository_not_found(
        "No local path set. Please clone the repository first."));
  }
  std::error_code ec;
  if (!fs::is_directory(c.root, ec)) {
    co_return std::unexpected(
        CommandError::repository_not_found("Local path does not exist: " + c.workspace.local_path));
  }
  // Every path is checked before anything is locked, uploaded or recorded.
  if (auto safe = check_workspace_paths(c.workspace.local_path, paths); !safe)
    co_return std::unexpected(std::move(safe.error()));
  if (auto safe = check_workspace_paths(c.workspace.local_path, c.delete_paths); !safe)
    co_return std::unexpected(std::move(safe.error()));
  // Follows the path checks because it joins each path to the root and looks at the disk. It may
  // also lengthen `c.delete_paths`, so the counts are logged after it.
  if (auto split = co_await ctx.run_blocking([&] { return split_paths(c, paths); }); !split)
    co_return std::unexpected(std::move(split.error()));
  log::info(kFilesLogTarget,
            fmt::format("Checkin {} files ({} uploads, {} deletes) from {}",
                        c.upload_paths.size() + c.delete_paths.size(), c.upload_paths.size(),
                        c.delete_paths.size(), c.workspace.local_path));

  // The flag lives in the shared state and outlasts a run; a cancel left over from an earlier one
  // would otherwise stop this check-in.
  c.cancel->exchange(false);
  // Taken before the locks are requested, so the time commit_checkin measures covers locking as
  // well as uploading.
  c.started_at = ctx.services.clock ? ctx.services.clock->now() : std::chrono::system_clock::now();
  // A check-in of deletions alone skips this and has no session. commit_checkin then makes a fresh
  // commit hash and stores it nowhere.
  if (!c.upload_paths.empty()) {
    if (auto locked = co_await lock_upload_paths(c, open->username); !locked)
      co_return std::unexpected(std::move(locked.error()));
    if (auto uploaded = co_await upload(c, parallel_uploads); !uploaded)
      co_return std::unexpected(std::move(uploaded.error()));
  }
  // Appended after the upload has added its entries, which gives the order CheckinContext
  // promises. With nothing in either list, commit_checkin returns success without sending a
  // request.
  for (const std::string& path : c.delete_paths)
    c.entries.push_back({std::string(records::kCommitDelete), {}, path});
  co_return co_await commit_checkin(c);
}

}  // namespace

SingleRun& checkin_runs() {
  // A function-local static gives the whole process one instance, and the language makes its first
  // construction safe between threads.
  static SingleRun runs;
  return runs;
}

asio::awaitable<CommandResult<void>> checkin_files(CommandContext ctx,
                                                   std::vector<std::string> paths,
                                                   std::string message,
                                                   std::vector<std::string> delete_paths,
                                                   std::optional<bool> compiled_ok,
                                                   CheckinOptions options) {
  // The ticket lives in this coroutine's frame and is given back when the frame is destroyed, on
  // success and on error alike.
  std::optional<SingleRun::Ticket> ticket = checkin_runs().try_start();
  if (!ticket) {
    co_return std::unexpected(CommandError::server_error(
        "A check-in is already running; wait for it to finish before starting another"));
  }
  // Awaited here instead of handing the inner coroutine to the caller, which would drop the ticket
  // before the work began. A missing `compiled_ok` counts as false, so no binaries are published.
  co_return co_await run_checkin(std::move(ctx), std::move(paths), std::move(message),
                                 std::move(delete_paths), compiled_ok.value_or(false),
                                 std::move(options));
}

}  // namespace quarvane::desktop
