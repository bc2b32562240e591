// AppConfig: the desktop client's per-user settings and remembered state,
// kept in TOML files in the user configuration folder:
//
//  - "config.toml", shared with the command-line client (which reads
//    `default_server_url` and `default_username` and rewrites the document
//    whole, keeping ours): the installation-wide keys;
//  - one per-account file, "config_{server}_{user}.toml" (or
//    "config_{user}.toml" without a server), holding the whole record; the
//    account's own settings (theme, tabs, recent workspaces, ...) are taken
//    from it.
//
// Files are replaced atomically. A file that is present but does not decode
// is read as the defaults (config.toml) or ignored (a per-account file), but
// it is never overwritten silently: the next save moves it aside to
// "{name}.invalid" (or ".invalid.N") and logs a warning, and a file that
// cannot be read at all is not replaced (the save fails with FILE_ERROR), so
// nothing the user wrote is lost.
//
// The text both kinds of file hold is app_config_toml.h. The routines take
// no lock of their own except one that serialises the file writes of this
// process. Records are plain values.
#ifndef QUARVANE_DESKTOP_CORE_APP_CONFIG_H_
#define QUARVANE_DESKTOP_CORE_APP_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/rfc3339.h"
#include "desktop/net/command_error.h"
#include "json/record.h"
#include "json/time_codec.h"
#include "user_config/shared_config.h"

namespace quarvane::desktop {

// A UTC instant; written as RFC 3339 text with the suffix "Z" and read from
// any RFC 3339 text (common/rfc3339.h).
using UtcTime = common::UtcTime;

// One workspace: a local folder that mirrors a server repository.
struct Repository {
  std::string workspace_id;  // random UUID, hyphenated lower-case
  std::string account_key;   // empty for entries from before accounts
  std::string workspace_name;
  std::string id;          // required in a file
  std::string name;        // required
  std::string server_url;  // required
  std::string local_path;  // required; the workspace root
  std::optional<UtcTime> last_synced;
  std::int32_t last_synced_revision = 0;

  bool operator==(const Repository&) const = default;
};

// The web interface's form: the nine keys in this order, `last_synced` as
// RFC 3339 text or null.
QUARVANE_JSON_RECORD(Repository, QUARVANE_JSON_DEFAULTED(workspace_id),
                     QUARVANE_JSON_DEFAULTED(account_key), QUARVANE_JSON_DEFAULTED(workspace_name),
                     QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(server_url), QUARVANE_JSON_FIELD(local_path),
                     QUARVANE_JSON_FIELD(last_synced),
                     QUARVANE_JSON_DEFAULTED(last_synced_revision));

struct AccountEntry {
  std::string server_url;  // as last given at sign-in
  std::string username;
  std::string display_name;
  bool signed_in = true;

  bool operator==(const AccountEntry&) const = default;
};

struct GlobalTabEntry {
  std::string workspace_id;
  std::string account_key;

  bool operator==(const GlobalTabEntry&) const = default;
};

// The record of both kinds of file. Field order is the file's key order;
// the keys the command line reads too come first, from the shared record.
struct AppConfig : user_config::SharedConfig {
  // per-account
  std::string theme = "dark";
  bool show_hidden_files = false;
  std::uint32_t auto_sync_interval = 0;
  std::vector<Repository> recent_repositories;
  std::string default_repos_path;  // default_repos_root() when absent
  std::uint32_t parallel_uploads = 16;
  std::vector<std::string> open_tab_ids;
  std::optional<std::string> active_tab_id;
  // shared; the two credentials are read (to migrate them), never written
  std::optional<std::string> auth_token;
  std::optional<std::string> auth_username;
  std::map<std::string, std::string> pinned_fingerprints;
  std::vector<AccountEntry> accounts;
  std::vector<GlobalTabEntry> global_open_tabs;
  std::optional<std::string> global_active_tab;
  std::optional<std::string> active_account;

  // Every default, `default_repos_path` included.
  static AppConfig defaults();

  bool operator==(const AppConfig&) const = default;
};

// ---- names ----

// The host part of a server URL, safe in a file name: trimmed, scheme and
// path dropped, ASCII letters lowered, digits "-" "." kept, anything else
// (the port's colon, "@", non-ASCII) one "_"; "_" when nothing is left.
// "https://Build-Server:8443/x" gives "build-server_8443".
std::string normalize_server_url(std::string_view server_url);
// normalize_server_url(server_url) + "|" + username.
std::string account_key(std::string_view server_url, std::string_view username);

// The profile folder joined with "Quarvane"; "./repos" without one.
std::string default_repos_root();

// The user configuration folder; nothing when the system gives none.
std::optional<std::filesystem::path> config_dir();

// ---- files ----

// The configuration as the program starts with it: config.toml merged with
// the per-account file of its default account. CONFIG_ERROR "Could not
// determine config directory" without a folder; FILE_ERROR when config.toml
// exists but cannot be read. An invalid file gives the defaults (a warning
// is logged).
CommandResult<AppConfig> load_config_at_startup();
// The configuration as seen by one account (server URL may be empty).
CommandResult<AppConfig> load_app_config(std::string_view server_url, std::string_view username);
// Writes config.toml (the shared keys; per-account keys at their defaults)
// and, when `default_username` is set, the account's file (all keys). A
// record that cannot be written fails with CONFIG_ERROR before either file
// is touched.
CommandResult<void> save_app_config(const AppConfig& config);

// The same three operations on an explicit folder, for callers and tests
// that do not use the user's own.
CommandResult<AppConfig> load_config_at_startup_in(const std::filesystem::path& dir);
CommandResult<AppConfig> load_app_config_in(const std::filesystem::path& dir,
                                            std::string_view server_url, std::string_view username);
CommandResult<void> save_app_config_in(const std::filesystem::path& dir, const AppConfig& config);

// ---- accounts ----

// Records a sign-in: the first entry with the same account key gets the
// given server URL and signed_in true; otherwise a new entry is appended.
void upsert_account_entry(AppConfig& config, std::string_view server_url,
                          std::string_view username);
// The first entry with this account key gets signed_in false.
void mark_account_signed_out(std::vector<AccountEntry>& accounts, std::string_view key);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_APP_CONFIG_H_
