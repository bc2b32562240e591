// AppState: the desktop client's one shared state. Exactly one exists per
// process, behind one asynchronous read-write lock, shared by reference
// counting (SharedAppState); every command gets it as its first argument.
//
// Every operation below runs inside one hold of that lock, taken by the
// caller (read for queries, write for changes); none takes it itself.
//
// The lock is never held across a server request: a command copies what it
// needs (token, server URL, workspace path) under the lock, releases it,
// talks to the server, and takes the lock again to store the outcome. A
// stalled server then delays only its own command, never every other one.
//
// Cancel flags and cells are reference-counted atomics: a long-running
// command clones one before it starts and polls it; a cancel command stores
// into it through the state without waiting for that command.
#ifndef QUARVANE_DESKTOP_CORE_APP_STATE_H_
#define QUARVANE_DESKTOP_CORE_APP_STATE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/app_config.h"
#include "desktop/core/async_sync.h"
#include "desktop/net/command_error.h"
#include "desktop/net/http_client.h"
#include "desktop/net/pin_check.h"
#include "json/record.h"
#include "json/value.h"

namespace quarvane::desktop {

// The signed-in user as the desktop client keeps it.
struct SessionUser {
  std::string id;
  std::string username;
  std::optional<std::string> email;
  std::string role;
  bool must_change_password = false;

  bool operator==(const SessionUser&) const = default;
};

// The web interface's form: the five keys in this order, `email` null when none.
QUARVANE_JSON_RECORD(SessionUser, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role),
                     QUARVANE_JSON_FIELD(must_change_password));

// One entry of the session map.
struct AccountSession {
  std::string server_url;  // as given at sign-in, not normalised
  std::string username;
  std::string token;
  SessionUser user;

  bool operator==(const AccountSession&) const = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// A child process this program started and keeps an eye on.
class TrackedProcess {
 public:
  virtual ~TrackedProcess() = default;
  // Whether it has ended (reaping it when it has); the system's text when
  // that cannot be told.
  virtual std::expected<bool, std::string> has_exited() = 0;
  virtual std::int64_t process_id() const = 0;
};

// The launched editors, one per workspace id. `mu` is held across the check
// of an entry and the start of its replacement, so one workspace never gets
// two; `poisoned` is set when a holder failed half-way, and stays set.
struct EditorProcesses {
  std::mutex mu;
  bool poisoned = false;
  std::map<std::string, std::unique_ptr<TrackedProcess>> by_workspace;
};

inline constexpr std::size_t kMaxOpenTabs = 10;
inline constexpr std::size_t kMaxRecentRepos = 20;

struct AppState {
  AppConfig config;
  std::optional<SessionUser> current_user;
  std::optional<std::string> token;
  std::map<std::string, AccountSession> sessions;  // by account key
  std::optional<std::string> active_account;
  std::vector<GlobalTabEntry> other_tabs;  // tabs of the accounts not active
  std::optional<Repository> current_repo;
  std::vector<Repository> open_tabs;     // opening order, at most kMaxOpenTabs
  std::vector<Repository> recent_repos;  // most recent first, at most kMaxRecentRepos
  // Belongs to the open workspace; emptied whenever it or the account changes.
  std::map<std::string, json::JsonValue> workspace_cache;
  CancelFlag upload_cancel = std::make_shared<std::atomic<bool>>(false);
  CancelFlag download_cancel = std::make_shared<std::atomic<bool>>(false);
  CancelFlag publish_build_cancel = std::make_shared<std::atomic<bool>>(false);
  CancelFlag download_build_cancel = std::make_shared<std::atomic<bool>>(false);
  // One build download and one editor-binaries install at a time: taken by
  // compare-and-set at the start, cleared at every end.
  CancelFlag download_build_running = std::make_shared<std::atomic<bool>>(false);
  CancelFlag binaries_install_running = std::make_shared<std::atomic<bool>>(false);
  // Cells for the file, download and engine-build commands; `cancel_build`
  // reads the third.
  SharedCell file_cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedCell download_cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedCell build_cell = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Every engine tool run listens to it from its start; `cancel_build`
  // advances it to stop all of them.
  std::shared_ptr<CancelGeneration> build_cancel = std::make_shared<CancelGeneration>();
  // The editors this program launched, by workspace id.
  std::shared_ptr<EditorProcesses> editor_processes = std::make_shared<EditorProcesses>();
  // The shared server client, cloned into every ApiClient; set once at
  // start-up and never replaced. Unset in tests that talk to no server.
  std::optional<HttpClient> client;
  // The trust store in memory, shared with the server client's pin check.
  std::shared_ptr<PinStore> pin_store = std::make_shared<PinStore>();
  // Where the configuration is saved; the user's folder when unset (tests
  // and the headless host point it elsewhere).
  std::optional<std::filesystem::path> config_folder;

  // Built from the loaded configuration: recent workspaces copied from it,
  // no session, nothing open.
  static AppState from_config(AppConfig config, std::shared_ptr<PinStore> pins = nullptr);

  // Inserts or replaces the session of the account; returns its key. The
  // active session is not changed.
  std::string store_session(std::string_view server_url, SessionUser user, std::string token);
  // Makes a stored session the active one; an unknown key changes nothing.
  void activate_session(std::string_view key);
  // Ends the active session and removes it from `sessions`.
  void clear_active_session();
  // A token and a user are set, and the token has not expired (a token
  // whose expiry cannot be read counts as valid).
  bool is_authenticated() const;
  bool is_authenticated_at(std::chrono::system_clock::time_point now) const;

  // Opens the workspace as the active tab, records it as recent, saves.
  void open_repository_state(Repository repo);
  // Closes the workspace's tab, chooses the next open repository, saves.
  void close_repository_state(std::string_view workspace_id);
  // Copies the tab state into the configuration and saves it; a failed save
  // is logged and otherwise ignored.
  void save_tab_state();
  struct OpenRepository {
    std::string local_path;
    std::string workspace_id;
  };
  // SERVER_ERROR "No repository open" when none is.
  CommandResult<OpenRepository> current_repository() const;

  // Saves `config` to `config_folder` (or the user's folder).
  CommandResult<void> save_config() const;
};

using SharedAppState = std::shared_ptr<AsyncRwLocked<AppState>>;

inline SharedAppState make_shared_state(AppState state) {
  return std::make_shared<AsyncRwLocked<AppState>>(std::move(state));
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_APP_STATE_H_
