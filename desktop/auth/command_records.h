// The records the sign-in, account, trust and settings commands answer the
// web interface with, and the one they take as an argument. Each is declared
// once, so its key order and its decoding follow from the declaration.
#ifndef QUARVANE_DESKTOP_AUTH_COMMAND_RECORDS_H_
#define QUARVANE_DESKTOP_AUTH_COMMAND_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/ipc_args.h"
#include "json/record.h"

namespace quarvane::desktop {

// One element of the list_accounts answer.
struct AccountSummary {
  std::string key;
  std::string server_url;
  std::string username;
  std::string display_name;  // empty for an account known only to the session map
  bool signed_in = false;    // the session map holds a session under the key
  bool active = false;
  std::int64_t open_tabs = 0;  // open tabs of this account
};
QUARVANE_JSON_RECORD(AccountSummary, QUARVANE_JSON_FIELD(key), QUARVANE_JSON_FIELD(server_url),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(display_name),
                     QUARVANE_JSON_FIELD(signed_in), QUARVANE_JSON_FIELD(active),
                     QUARVANE_JSON_FIELD(open_tabs));

// The answer of get_settings: seven settings of the configuration.
struct AppSettings {
  std::string default_server_url;
  std::string default_username;
  std::string theme;
  bool show_hidden_files = false;
  std::uint32_t auto_sync_interval = 0;
  std::string default_repos_path;
  std::uint32_t parallel_uploads = 0;
};
QUARVANE_JSON_RECORD(AppSettings, QUARVANE_JSON_FIELD(default_server_url),
                     QUARVANE_JSON_FIELD(default_username), QUARVANE_JSON_FIELD(theme),
                     QUARVANE_JSON_FIELD(show_hidden_files),
                     QUARVANE_JSON_FIELD(auto_sync_interval),
                     QUARVANE_JSON_FIELD(default_repos_path),
                     QUARVANE_JSON_FIELD(parallel_uploads));

// The argument of save_settings: the same seven settings, each left as it
// is when absent or null; an array gives exactly the seven in this order.
struct SettingsUpdate {
  std::optional<std::string> default_server_url;
  std::optional<std::string> default_username;
  std::optional<std::string> theme;
  std::optional<bool> show_hidden_files;
  std::optional<std::uint32_t> auto_sync_interval;
  std::optional<std::string> default_repos_path;
  std::optional<std::uint32_t> parallel_uploads;
};
QUARVANE_JSON_RECORD(SettingsUpdate, QUARVANE_JSON_FIELD(default_server_url),
                     QUARVANE_JSON_FIELD(default_username), QUARVANE_JSON_FIELD(theme),
                     QUARVANE_JSON_FIELD(show_hidden_files),
                     QUARVANE_JSON_FIELD(auto_sync_interval),
                     QUARVANE_JSON_FIELD(default_repos_path),
                     QUARVANE_JSON_FIELD(parallel_uploads));

// The answer of fetch_server_fingerprint.
struct ServerFingerprintInfo {
  std::string fingerprint_from_handshake;
  std::string server_version;
  std::string server_tls_mode;
  std::optional<std::string> server_reported_fingerprint;
  std::string host;
};
QUARVANE_JSON_RECORD(ServerFingerprintInfo, QUARVANE_JSON_FIELD(fingerprint_from_handshake),
                     QUARVANE_JSON_FIELD(server_version), QUARVANE_JSON_FIELD(server_tls_mode),
                     QUARVANE_JSON_FIELD(server_reported_fingerprint), QUARVANE_JSON_FIELD(host));

// One element of the list_trusted_servers answer.
struct TrustedServerEntry {
  std::string host;
  std::string fingerprint;
};
QUARVANE_JSON_RECORD(TrustedServerEntry, QUARVANE_JSON_FIELD(host),
                     QUARVANE_JSON_FIELD(fingerprint));

}  // namespace quarvane::desktop

QUARVANE_IPC_RECORD_ARGUMENT(quarvane::desktop::SettingsUpdate);

#endif  // QUARVANE_DESKTOP_AUTH_COMMAND_RECORDS_H_
