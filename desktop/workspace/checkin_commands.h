// checkin_files and sync_files: the open workspace's two long transfers.
//
// A check-in locks the named files, uploads their missing chunks through the
// resumable upload session, commits them in batches under one commit hash
// and then brings the workspace's records up to date for the files it
// committed. A sync downloads what the server holds newer than the workspace
// and removes what the server deleted, never overwriting or deleting a file
// that holds a local edit unless the user forced it.
//
// One check-in and one sync run at a time in this process: the two kinds
// each have one cancel flag and one session file, which two runs would share.
#ifndef QUARVANE_DESKTOP_WORKSPACE_CHECKIN_COMMANDS_H_
#define QUARVANE_DESKTOP_WORKSPACE_CHECKIN_COMMANDS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/command_context.h"
#include "desktop/core/ipc_dispatcher.h"
#include "json/record.h"

namespace quarvane::desktop {

// A run of one kind at a time: try_start answers false while another holds it.
class SingleRun {
 public:
  class Ticket {
   public:
    explicit Ticket(std::atomic<bool>* running) : running_(running) {}
    Ticket(Ticket&& other) noexcept : running_(std::exchange(other.running_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (running_ != nullptr)
        running_->store(false);
    }

   private:
    std::atomic<bool>* running_;
  };
  std::optional<Ticket> try_start() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true))
      return std::nullopt;
    return Ticket(&running_);
  }

 private:
  std::atomic<bool> running_{false};
};
SingleRun& checkin_runs();
SingleRun& sync_runs();

// What the locally built editor binaries need to be published after a
// check-in that touched code; filled by the builds side. Runs as a task of
// its own that may outlive the check-in; a failure is logged and sent as
// "binaries-upload-failed", never returned to the check-in.
struct EditorBinariesPublishRequest {
  ApiClient client;
  std::filesystem::path workspace_root;
  std::string commit_hash;
  std::int64_t repo_id = 0;
  // The engine tool runs of the state: a publish is refused while one runs.
  SharedCell build_running;
};
using EditorBinariesPublisher = std::function<asio::awaitable<CommandResult<void>>(
    CommandContext, EditorBinariesPublishRequest)>;

// Where a check-in gets what is outside its arguments.
struct CheckinOptions {
  // Empty: nothing is published.
  EditorBinariesPublisher publish;
  // Uploads that took at least this long renew their locks before the commit.
  std::chrono::seconds lock_refresh_after{3000};
  // The pause before the second and third attempt of a commit batch is this
  // times the attempt number.
  std::chrono::milliseconds commit_retry_step{500};
};

asio::awaitable<CommandResult<void>> checkin_files(
    CommandContext ctx, std::vector<std::string> paths, std::string message,
    std::vector<std::string> delete_paths, std::optional<bool> compiled_ok, CheckinOptions options);

// What a sync did. `downloaded_paths` holds only the files written (the page
// builds after a code sync from it); the files it meant to write and could
// not are counted in `failed`, each with its reason in `failures`
// ("{path}: {why}").
struct SyncResult {
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t total_server_files = 0;
  std::vector<std::string> downloaded_paths;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> failures;
  bool operator==(const SyncResult&) const = default;
};
QUARVANE_JSON_RECORD(SyncResult, QUARVANE_JSON_FIELD(downloaded), QUARVANE_JSON_FIELD(skipped),
                     QUARVANE_JSON_FIELD(total_server_files), QUARVANE_JSON_FIELD(downloaded_paths),
                     QUARVANE_JSON_FIELD(removed), QUARVANE_JSON_FIELD(failed),
                     QUARVANE_JSON_FIELD(failures));

asio::awaitable<CommandResult<SyncResult>> sync_files(CommandContext ctx,
                                                      std::optional<std::vector<std::string>> paths,
                                                      std::optional<bool> force);

void register_checkin_commands(CommandTable& table, CheckinOptions options = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CHECKIN_COMMANDS_H_
