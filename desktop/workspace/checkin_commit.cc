// checkin_files, from the commit on: the lock refresh after a long upload,
// the commit in batches under one hash, and the work after the commit.
//
// Once the first batch has left, the commit runs to its end: a cancel then
// would leave part of the check-in committed. A batch the server refused for
// a reason a repeat cannot mend (a 4xx other than 429, or a reply saying it
// did not succeed) is not sent again. Whatever was committed, also when a
// later batch failed, gets its records brought up to date, and only files
// still as they were chunked are made read-only and given a snapshot: a file
// written to during the check-in keeps its edit visible.
#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "common/file_attributes.h"
#include "common/log.h"
#include "common/sha256.h"
#include "common/url_encoding.h"
#include "desktop/api/api_reply.h"
#include "desktop/core/log_targets.h"
#include "desktop/transfer/changelist_store.h"
#include "desktop/transfer/upload_driver.h"
#include "desktop/workspace/checkin_context.h"
#include "desktop/workspace/checkout_commands.h"
#include "desktop/workspace/code_files.h"
#include "desktop/workspace/readonly_passes.h"
#include "desktop/workspace/repo_id.h"
#include "records/file_records.h"
#include "workspace/checkouts.h"
#include "workspace/safe_join.h"
#include "workspace/snapshot_files.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Entries per request. commit_checkin uses the same constant to turn a batch index back into its
// entries, so sending and bookkeeping have to share one value.
constexpr std::size_t kBatchSize = 50;
// Upper bound on the worker threads, and so on the commit requests open at once.
constexpr std::size_t kBatchesInFlight = 6;
// Counts the first try too: a batch is sent at most three times, with two pauses between.
constexpr int kAttempts = 3;

using BatchResult = CommandResult<records::CommitResult>;

// Workers finish in an order that depends on the replies, so each outcome carries its batch index.
// commit_checkin needs it to find the entries the result speaks for.
struct BatchOutcome {
  std::size_t index = 0;
  BatchResult result;
};

// What one attempt ended with, and whether another may mend it.
struct Attempt {
  BatchResult result;
  // Matters only when `result` holds an error; commit_batch returns a success at once.
  bool retry = false;
};

// Fingerprint of what a commit would contain: the message, then action, path and chunk hashes of
// each entry in order. No time goes in, so an unchanged check-in tried again gives the same
// digest, and commit_checkin can take up the commit hash stored beside it. Reordered entries give
// a different digest.
std::string entries_digest(const std::string& message,
                           const std::vector<records::CommitFileEntry>& entries) {
  std::string bytes = message;
  for (const records::CommitFileEntry& e : entries) {
    // The zero bytes keep neighbouring fields apart: without them the path "ab" followed by the
    // hash "c" would digest like the path "a" followed by "bc".
    bytes += '\0' + e.action + '\0' + e.path;
    for (const records::CommitChunkRef& chunk : e.chunks)
      bytes += '\0' + chunk.hash;
  }
  return common::sha256_hex(bytes);
}

// Unlike entries_digest this mixes in the current second, so the same content gets another hash at
// another time. It cannot be computed again later, which is why commit_checkin stores the result
// in the session.
std::string new_commit_hash(const std::string& message,
                            const std::vector<records::CommitFileEntry>& entries) {
  std::string bytes = message;
  for (const records::CommitFileEntry& e : entries) {
    bytes += e.path;
    for (const records::CommitChunkRef& chunk : e.chunks)
      bytes += chunk.hash;
  }
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  // Appends the seconds as eight bytes, lowest first, whatever the machine's byte order: 258
  // (0x102) becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>((static_cast<std::uint64_t>(seconds) >> (8 * i)) & 0xff);
  return common::sha256_hex(bytes);
}

// Sends the body once and blocks until the outcome is known. It only classifies what happened;
// waiting and repeating are left to commit_batch.
Attempt attempt_commit(const ApiClient& api, const std::string& url, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  if (api.token())
    request.headers.push_back({"Authorization", "Bearer " + *api.token(), true});
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = body;
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (!response)
    return {std::unexpected(CommandError::network_error(response.error().full_text())), true};
  const int status = response->status;
  if (status < 200 || status > 299) {
    // A 404 or 409 is final, while a 429 or 503 is worth another attempt.
    const bool refused = status >= 400 && status <= 499 && status != 429;
    // If the error body could not be read in full, it is dropped and the error is built from the
    // status and an empty text.
    return {std::unexpected(map_api_error(
                status, response->body_error ? std::string() : utf8_lossy(response->body))),
            !refused};
  }
  // The status was 2xx but the reply broke off, so the server may have stored the batch although
  // its revisions are unknown here. The repeat carries the same body under the same commit hash.
  if (response->body_error)
    return {std::unexpected(CommandError::network_error(response->body_error->full_text())), true};
  json::JsonResult<ApiDataResponse<records::CommitResult>> decoded =
      decode_json_text<ApiDataResponse<records::CommitResult>>(response->body);
  if (!decoded) {
    return {std::unexpected(CommandError::network_error("error decoding response body: " +
                                                        decoded.error().text())),
            true};
  }
  if (!decoded->success) {
    return {std::unexpected(CommandError::server_error("The server did not accept the commit")),
            false};
  }
  // A success without `data` still counts as committed, just with no revisions. commit_checkin
  // then uses the highest revision any batch reported, or 0.
  return {decoded->data.value_or(records::CommitResult{}), false};
}

// Blocking: one batch with its attempts.
BatchResult commit_batch(const CheckinContext& c, const std::string& commit_hash, std::size_t index,
                         std::size_t count, std::span<const records::CommitFileEntry> batch) {
  log::info(kFilesLogTarget,
            fmt::format("Committing batch {}/{} ({} files)", index + 1, count, batch.size()));
  const records::CommitRequest request{
      commit_hash, std::vector<records::CommitFileEntry>(batch.begin(), batch.end()), c.message};
  // Encoded once outside the loop, so each attempt sends identical bytes, commit hash included.
  const std::string body = json::encode_json(request);
  const std::string url =
      c.api.base_url() + "/api/files/" + common::encode_path_segment(c.workspace.id) + "/commit";
  for (int a = 1;; ++a) {
    Attempt attempt = attempt_commit(c.api, url, body);
    // The last attempt's error is returned whatever its `retry` says, which is what ends the
    // otherwise open loop.
    if (attempt.result || !attempt.retry || a == kAttempts)
      return std::move(attempt.result);
    log::warn(kFilesLogTarget,
              fmt::format("Commit batch {}/{} failed (attempt {}), retrying: {}", index + 1, count,
                          a, attempt.result.error().display_text()));
    // With the default step of 500 ms this waits 500 ms after the first failure and 1000 ms after
    // the second. The sleep occupies the batch's worker thread, so other batches cannot use that
    // place meanwhile.
    std::this_thread::sleep_for(c.options.commit_retry_step * a);
  }
}

// Called by commit_checkin before the first batch and then from the worker threads, perhaps
// several at a time; it therefore builds a snapshot of its own for each call and shares none.
void committing_progress(const CheckinContext& c, std::string current, std::uint64_t done,
                         std::uint64_t total, std::uint64_t bytes_done, std::uint64_t bytes_total) {
  UploadProgressSnapshot snapshot;
  snapshot.current_file = std::move(current);
  snapshot.files_done = done;
  snapshot.files_total = total;
  snapshot.bytes_done = bytes_done;
  snapshot.bytes_total = bytes_total;
  snapshot.phase = UploadPhase::kCommitting;
  build_upload_progress({c.ctx.events, c.workspace.workspace_id}, std::move(snapshot));
}

// Blocking: every batch, at most kBatchesInFlight at once, started in order;
// the outcomes in the order they finished.
std::vector<BatchOutcome> commit_batches(const CheckinContext& c, const std::string& commit_hash) {
  const std::size_t total = c.entries.size();
  // Rounds up: 120 entries give (120 + 49) / 50 = 3 batches, of 50, 50 and 20 entries.
  const std::size_t count = (total + kBatchSize - 1) / kBatchSize;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> committed{0};
  std::mutex mu;
  std::vector<BatchOutcome> finished;
  auto worker = [&] {
    // Each `fetch_add` hands out an index once, so no two workers send the same batch. A failed
    // batch does not end the loop: the batches after it are still sent, and commit_checkin sorts
    // out which ones got through.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      const std::size_t first = i * kBatchSize;
      const std::span<const records::CommitFileEntry> batch(c.entries.data() + first,
                                                            std::min(kBatchSize, total - first));
      BatchResult result = commit_batch(c, commit_hash, i, count, batch);
      if (result) {
        // `fetch_add` returns the count before this batch, hence the second addition. If the
        // 20-entry batch of 120 finishes first, the page is told 20 of 120.
        const std::uint64_t done = committed.fetch_add(batch.size()) + batch.size();
        committing_progress(c, fmt::format("Batch {}/{}", i + 1, count), done, total, done, total);
      }
      std::lock_guard lock(mu);
      finished.push_back({i, std::move(result)});
    }
  };
  {
    // Leaving this block destroys the jthreads, which joins them. Only after that may `finished`
    // be read without the mutex, and no worker can still refer to the locals of this function.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < std::min(count, kBatchesInFlight); ++t)
      threads.emplace_back(worker);
  }
  return finished;
}

// Size and modification time, or nullopt when `stat` fails. The time is one number in nanoseconds:
// 2 s and 5 ns become 2000000005. The stamps in the session have to use the same unit, or
// unchanged files would look edited.
std::optional<FileStamp> stamp_now(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::nullopt;
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The committed additions whose file still holds what was chunked.
std::vector<std::string> unchanged_since_chunked(const CheckinContext& c,
                                                 const std::vector<std::string>& added) {
  std::vector<std::string> out;
  for (const std::string& path : added) {
    // Stays empty when there is no session or no stamp for the path. Such a file is treated as
    // changed, since nothing shows that it is not.
    std::optional<FileStamp> chunked;
    if (c.session) {
      auto found = c.session->file_stamps.find(path);
      if (found != c.session->file_stamps.end())
        chunked = found->second;
    }
    auto joined = workspace::safe_join(c.root, path);
    // `chunked` is tested first because two empty optionals compare equal: a file without a stamp
    // that is also missing would otherwise pass as unchanged.
    if (chunked && joined && stamp_now(*joined) == chunked) {
      out.push_back(path);
      continue;
    }
    log::warn(
        kFilesLogTarget,
        "checkin: " + path + " changed while it was checked in; it keeps its edit and checkout");
  }
  return out;
}

// Raises the revision of the checked-in workspace only, never lowering it.
asio::awaitable<void> raise_synced_revision(const CheckinContext& c, std::int32_t max_revision) {
  bool write_config = true;
  {
    // The state lock lasts only for this block, so the config write below does not hold it during
    // disk work. Workspace ids are compared because another workspace may have become the current
    // one while the check-in ran.
    auto state = co_await c.ctx.state->write();
    if (state->current_repo && state->current_repo->workspace_id == c.workspace.workspace_id) {
      if (state->current_repo->last_synced_revision < max_revision) {
        state->current_repo->last_synced_revision = max_revision;
        log::info(kFilesLogTarget, fmt::format("Updated last_synced_revision to {}", max_revision));
      } else {
        write_config = false;
      }
    }
    for (Repository& tab : state->open_tabs) {
      if (tab.workspace_id == c.workspace.workspace_id && tab.last_synced_revision < max_revision)
        tab.last_synced_revision = max_revision;
    }
  }
  if (write_config) {
    co_await c.ctx.run_blocking(
        [&] { (void)workspace::set_last_synced_revision(c.root, max_revision); });
  }
}

// Removes the file and the folders it leaves empty, up to the root.
CommandResult<void> delete_local_file(const fs::path& root, const std::string& path) {
  workspace::WorkspaceResult<fs::path> joined = workspace::safe_join(root, path);
  // An unsafe path is logged and reported as success, so it is left alone on disk without stopping
  // the deletions that come after it.
  if (!joined) {
    log::warn(kFilesLogTarget, fmt::format("delete_paths: rejecting unsafe path '{}': {}", path,
                                           joined.error().text()));
    return {};
  }
  // The name itself goes, not what a link there points at.
  const fs::path file = root / path;
  std::error_code ec;
  // A file that is already gone needs no work. `symlink_status` looks at the name itself, so a
  // link whose target is missing still counts as present and is removed.
  if (!fs::exists(fs::symlink_status(file, ec)))
    return {};
  // The file may have been made read-only by an earlier check-in, so the flag is cleared first. A
  // link skips this, as only its name is removed.
  if (!fs::is_symlink(file, ec)) {
    if (auto writable = common::set_readonly(file, false); !writable)
      return std::unexpected(CommandError::from_io(writable.error()));
  }
  if (!fs::remove(file, ec) || ec) {
    return std::unexpected(CommandError::server_error(
        fmt::format("Failed to delete local file {}: {}", path, ec.message())));
  }
  log::info(kFilesLogTarget, "Deleted local file: " + path);
  const fs::path top = fs::weakly_canonical(root, ec);
  // Climbs from the file's folder and stops at the first folder that is not empty or cannot be
  // removed. Deleting "art/rocks/a.txt" can remove "art/rocks" and then "art". Canonical forms are
  // compared so that the root is recognised even when it is spelled through a link.
  for (fs::path folder = file.parent_path();
       folder.has_relative_path() && fs::weakly_canonical(folder, ec) != top;
       folder = folder.parent_path()) {
    std::error_code rm;
    if (!fs::is_empty(folder, rm) || rm || !fs::remove(folder, rm) || rm)
      break;
    log::info(kFilesLogTarget, "Removed empty directory: " + folder.string());
  }
  return {};
}

// Starts the publish and returns without waiting for it. It needs a successful compile, a
// publisher, a numeric repo id and at least one committed code file.
void start_publish(const CheckinContext& c, const std::string& commit_hash,
                   const std::vector<std::string>& added) {
  if (!c.compiled_ok || !c.options.publish)
    return;
  if (std::none_of(added.begin(), added.end(),
                   [](const std::string& p) { return is_code_file(p); }))
    return;
  // One deleted code file is enough to publish nothing, even if other code files were added.
  if (std::any_of(c.delete_paths.begin(), c.delete_paths.end(),
                  [](const std::string& p) { return is_code_file(p); }))
    return;
  std::optional<std::int64_t> repo = parse_repo_id(c.workspace.id);
  if (!repo) {
    log::warn(kFilesLogTarget,
              "Skipping editor binaries publish: invalid repo id " + c.workspace.id);
    return;
  }
  EditorBinariesPublishRequest request{c.api, c.root, commit_hash, *repo, nullptr};
  // The task can outlive the check-in, so everything it needs is passed as a parameter, which the
  // coroutine copies or moves into its own frame. Captures would live in the temporary lambda
  // object and be gone after the first suspension, and `c` belongs to run_checkin.
  c.ctx.runtime->spawn([](CommandContext ctx, EditorBinariesPublisher publish,
                          EditorBinariesPublishRequest request) -> asio::awaitable<void> {
    {
      // The cell is fetched in a block of its own, so the state lock is released before the
      // publish is awaited.
      auto state = co_await ctx.state->read();
      request.build_running = state->build_cell;
    }
    CommandResult<void> done = co_await publish(ctx, request);
    if (done)
      co_return;
    log::warn(kFilesLogTarget, fmt::format("Editor binaries publish failed for commit {}: {}",
                                           request.commit_hash, done.error().display_text()));
    if (ctx.events)
      (void)emit_binaries_upload_failed(*ctx.events, {done.error().display_text()});
  }(c.ctx, c.options.publish, std::move(request)));
}

}  // namespace

asio::awaitable<CommandResult<void>> commit_checkin(CheckinContext& c) {
  if (c.entries.empty()) {
    log::info(kFilesLogTarget, "No files to commit");
    co_return CommandResult<void>{};
  }
  std::vector<std::string> refresh;
  for (const records::CommitFileEntry& e : c.entries) {
    if (e.action != records::kCommitDelete)
      refresh.push_back(e.path);
  }
  // The same choice of clock as run_checkin makes for `started_at`; times from two different
  // clocks could not be subtracted.
  const auto now =
      c.ctx.services.clock ? c.ctx.services.clock->now() : std::chrono::system_clock::now();
  const double elapsed = std::chrono::duration<double>(now - c.started_at).count();
  // With the default of 3000 s, a check-in that has run for 3300 s renews its locks and logs
  // 55.0m, while one at 2999 s goes straight on. Deletions alone never trigger it, as `refresh`
  // leaves them out.
  if (!refresh.empty() && now - c.started_at >= c.options.lock_refresh_after) {
    log::info(kFilesLogTarget,
              fmt::format("Upload took {:.1f}m, refreshing locks before commit for {} files",
                          elapsed / 60, refresh.size()));
    CommandResult<LockCounts> counts =
        co_await c.ctx.run_blocking([&] { return c.api.checkout(c.workspace.id, refresh); });
    if (!counts) {
      co_return std::unexpected(CommandError::server_error(
          "Failed to refresh locks before commit: " + counts.error().display_text()));
    }
    log::info(kFilesLogTarget, fmt::format("Lock refresh: acquired={}, failed={}", counts->acquired,
                                           counts->failed));
    // One refused lock stops the check-in before any batch is sent. The session file is not
    // removed here, so the next run with the same message can resume it.
    if (counts->failed > 0) {
      co_return std::unexpected(CommandError::server_error(fmt::format(
          "Failed to acquire locks for {} file(s). Ensure no other user has them checked out.",
          counts->failed)));
    }
  } else {
    log::debug(kFilesLogTarget,
               fmt::format("Upload took {:.1f}s, skipping lock refresh (threshold: {}m)", elapsed,
                           c.options.lock_refresh_after.count() / 60));
  }
  const std::uint64_t total = c.entries.size();
  // Nothing is committed yet: the count rises only as the server answers.
  committing_progress(c, "Committing...", 0, total, c.total_bytes, c.total_bytes);

  // One hash for the whole commit, recorded before the first batch leaves.
  const std::string digest = entries_digest(c.message, c.entries);
  std::string commit_hash;
  // Reuses the hash of an earlier run that got this far, provided message and entries are exactly
  // the same. Any difference changes the digest and leads to a new hash.
  if (c.session && !c.session->commit_hash.empty() && c.session->commit_digest == digest) {
    commit_hash = c.session->commit_hash;
  } else {
    commit_hash = new_commit_hash(c.message, c.entries);
    if (c.session) {
      c.session->commit_hash = commit_hash;
      c.session->commit_digest = digest;
      co_await c.ctx.run_blocking([&] {
        // A failed save is only logged and the commit goes on; the cost is that a later run may
        // not find this hash.
        if (auto saved = save_upload_session(*c.session, c.root); !saved)
          log::warn(kFilesLogTarget,
                    "checkin: could not save the upload session: " + saved.error().detail());
      });
    }
  }
  if (c.cancel->load())
    co_return std::unexpected(CommandError::server_error("Upload cancelled by user"));

  std::vector<BatchOutcome> outcomes =
      co_await c.ctx.run_blocking([&] { return commit_batches(c, commit_hash); });

  std::optional<CommandError> failure;
  std::int32_t max_revision = 0;
  std::map<std::string, std::int32_t> revisions;
  std::vector<std::string> added;
  std::vector<std::string> deleted;
  for (const BatchOutcome& outcome : outcomes) {
    if (!outcome.result) {
      // Several batches may fail. The error that arrived first is kept for the message, and the
      // loop goes on to collect the batches that succeeded.
      if (!failure)
        failure = outcome.result.error();
      continue;
    }
    for (const records::CommitRevisionInfo& r : outcome.result->revisions) {
      max_revision = std::max(max_revision, r.revision_number);
      revisions[r.path] = r.revision_number;
    }
    // Undoes the split made in commit_batches: of 120 entries, batch index 2 covers 100 to 119,
    // with `total` cutting the range short.
    const std::size_t first = outcome.index * kBatchSize;
    for (std::size_t i = first; i < std::min<std::size_t>(first + kBatchSize, total); ++i)
      (c.entries[i].action == records::kCommitDelete ? deleted : added)
          .push_back(c.entries[i].path);
  }
  const std::size_t committed = added.size() + deleted.size();
  // Nothing reached the server's history, so the local records stay as they are and the session is
  // kept for another try.
  if (failure && committed == 0)
    co_return std::unexpected(std::move(*failure));
  log::info(kFilesLogTarget,
            fmt::format("Successfully committed {} files using optimized upload (max_revision={})",
                        committed, max_revision));

  if (max_revision > 0)
    co_await raise_synced_revision(c, max_revision);
  const std::vector<std::string> settled = co_await c.ctx.run_blocking([&] {
    // After a partial failure the session must stay: the next check-in takes its uploaded chunks
    // from it.
    if (!failure)
      (void)remove_upload_session(c.root);
    return unchanged_since_chunked(c, added);
  });
  // The paths whose checkout ends: unchanged additions and the deletions. A file edited during the
  // check-in is in neither list and so stays checked out.
  std::vector<std::string> released = settled;
  released.insert(released.end(), deleted.begin(), deleted.end());
  CommandResult<void> deletions = co_await c.ctx.run_blocking([&]() -> CommandResult<void> {
    post_commit_set_readonly(c.root, settled);
    std::vector<workspace::SnapshotEntry> snapshots;
    for (const std::string& path : settled) {
      auto found = revisions.find(path);
      snapshots.emplace_back(path, found != revisions.end() ? found->second : max_revision);
    }
    workspace::snapshot_files_with_revisions(c.root, snapshots);
    {
      // Loading, pruning and saving the changelists is one read-modify-write. lock_upload_paths
      // takes the same lock for its own, so neither can overwrite the other's result.
      std::lock_guard records(workspace_records_lock());
      workspace::update_checkouts(c.root, c.workspace.workspace_id, {}, released);
      // The server keeps the locks of what was sent: they are this
      // workspace's still, though the files are no longer checked out.
      workspace::update_kept_locks(c.root, c.workspace.workspace_id, settled, deleted);
      ChangelistStore store = load_changelist_store(c.root, c.workspace.workspace_id);
      prune_changelists(store.changelists, released);
      save_changelist_store(c.root, c.workspace.workspace_id, store);
    }
    // The server has already committed these deletions, so a local removal that fails is returned
    // as an error and undoes nothing.
    for (const std::string& path : deleted) {
      if (auto removed = delete_local_file(c.root, path); !removed)
        return removed;
    }
    workspace::remove_snapshots(c.root, deleted);
    return {};
  });
  // Reported only now, after the committed part has its records. It takes precedence over a failed
  // local deletion, and the counts tell the user how far it got, for example 50 of 120.
  if (failure) {
    co_return std::unexpected(CommandError::server_error(
        fmt::format("{} ({} of {} file(s) were committed; check in again to commit the rest)",
                    failure->display_text(), committed, total)));
  }
  if (!deletions)
    co_return std::unexpected(std::move(deletions.error()));
  start_publish(c, commit_hash, added);
  co_return CommandResult<void>{};
}

}  // namespace quarvane::desktop
