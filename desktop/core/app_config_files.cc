// The files of app_config.h: config.toml and the per-account files, how a
// load picks and merges them and how a save replaces them.
#include "desktop/core/app_config.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/log.h"
#include "desktop/core/app_config_toml.h"
#include "desktop/net/log_targets.h"
#include "user_config/shared_config.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kSharedFile = user_config::kUserConfigFile;

// ---------------------------------------------------------------- files

enum class ConfigFileState { kAbsent, kRead };

// A default-made value reports an absent file; `text` has a meaning only together with `kRead`.
struct ConfigFileText {
  ConfigFileState state = ConfigFileState::kAbsent;
  std::string text;
};

// Absent when its metadata cannot be read, as the command-line client has it.
common::IoResult<ConfigFileText> read_config_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status))
    return ConfigFileText{};
  // The path exists at this point, so a failed read is passed on as an error and not turned into
  // absent. `read_shared` then fails the load and `guard_existing` refuses the save, where an
  // absent file would let both go on.
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(text.error());
  return ConfigFileText{ConfigFileState::kRead, std::move(*text)};
}

// Reads config.toml: defaults when absent or invalid, an error when unreadable.
CommandResult<AppConfig> read_shared(const std::filesystem::path& dir) {
  auto path = dir / kSharedFile;
  auto file = read_config_if_present(path);
  if (!file)
    return std::unexpected(CommandError::from_io(file.error()));
  if (file->state == ConfigFileState::kAbsent)
    return AppConfig::defaults();
  // One bad key costs the whole text. With `default_username = "bob"` and `parallel_uploads = -1`
  // the result is the plain defaults, without the user name, so the startup load looks for no
  // per-account file either.
  auto parsed = parse_app_config(file->text);
  if (!parsed) {
    log::warn(kStateLogTarget, "config.toml is not a valid configuration; using the defaults",
              {{"path", path.string()}, {"error", parsed.error()}});
    return AppConfig::defaults();
  }
  return std::move(*parsed);
}

// A per-account file that is missing, unreadable or invalid is ignored.
std::optional<AppConfig> read_account_file(const std::filesystem::path& path) {
  // An I/O error ends here without a log line, while in `read_shared` it fails the load. The
  // callers then go on with what config.toml gave them.
  auto file = read_config_if_present(path);
  if (!file || file->state == ConfigFileState::kAbsent)
    return std::nullopt;
  auto parsed = parse_app_config(file->text);
  if (!parsed) {
    log::warn(kStateLogTarget, "ignoring an invalid per-account configuration",
              {{"path", path.string()}, {"error", parsed.error()}});
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The overload with an error code reports file system errors without throwing; a status that
// cannot be found out counts as not existing.
bool config_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

// Takes over just the members named here. The account's file also holds shared keys such as
// `default_username` and `accounts`, but they are dropped, so config.toml stays the one source for
// them.
void merge_account_file(AppConfig& config, AppConfig account) {
  // These assignments also overwrite when the account's file leaves a key out, because its parse
  // began from the defaults: a file without `theme` sets it to "dark".
  config.theme = std::move(account.theme);
  config.show_hidden_files = account.show_hidden_files;
  config.auto_sync_interval = account.auto_sync_interval;
  config.recent_repositories = std::move(account.recent_repositories);
  config.default_repos_path = std::move(account.default_repos_path);
  config.parallel_uploads = account.parallel_uploads;
  config.open_tab_ids = std::move(account.open_tab_ids);
  config.active_tab_id = std::move(account.active_tab_id);
  // Pins are merged host by host. `try_emplace` does nothing for a host that is already there:
  // with `vault` in both files and `other` only in the account's, the shared `vault` stays and
  // `other` is added.
  for (auto& [host, fingerprint] : account.pinned_fingerprints) {
    config.pinned_fingerprints.try_emplace(host, std::move(fingerprint));  // config.toml wins
  }
}

// Builds what config.toml is to hold: the defaults, with the shared keys copied over them.
// Per-account settings therefore reach config.toml with their default values, whatever the user
// chose.
AppConfig shared_part(const AppConfig& config) {
  AppConfig shared = AppConfig::defaults();
  // Assigns only the `SharedConfig` base and leaves the other members at their defaults. A shared
  // key outside that base needs its own line below, or each save would put its default into
  // config.toml.
  static_cast<user_config::SharedConfig&>(shared) = config;
  shared.auth_token = config.auth_token;
  shared.auth_username = config.auth_username;
  shared.pinned_fingerprints = config.pinned_fingerprints;
  shared.accounts = config.accounts;
  shared.global_open_tabs = config.global_open_tabs;
  shared.global_active_tab = config.global_active_tab;
  shared.active_account = config.active_account;
  return shared;
}

CommandError no_config_dir() {
  return CommandError::config_error("Could not determine config directory");
}

// Before a configuration file is replaced: one there that cannot be read is
// left alone (the save fails); one that does not decode is moved aside, so
// what the user or the other program wrote survives for them to recover.
CommandResult<void> guard_existing(const std::filesystem::path& path) {
  auto file = read_config_if_present(path);
  if (!file) {
    return std::unexpected(CommandError::file_error(fmt::format(
        "{} cannot be read, so it is not replaced: {}", path.string(), file.error().detail())));
  }
  if (file->state == ConfigFileState::kAbsent || parse_app_config(file->text))
    return {};
  std::filesystem::path aside = path;
  aside += ".invalid";
  // Looks for a free name, since a rename can replace an existing target and an earlier kept file
  // would be lost. For config.toml the tries are config.toml.invalid, config.toml.invalid.1,
  // config.toml.invalid.2 and so on.
  for (int n = 1; config_file_exists(aside); ++n) {
    // Starts again from `path`; appending to the last try would give
    // config.toml.invalid.invalid.1.
    aside = path;
    aside += fmt::format(".invalid.{}", n);
  }
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  // A failed move must end the save, because writing now would destroy the very text that was to
  // be kept.
  if (ec) {
    return std::unexpected(CommandError::file_error(
        fmt::format("{} is not a valid configuration and could not be moved aside: {}",
                    path.string(), ec.message())));
  }
  log::warn(kStateLogTarget, "a configuration file was not valid; it was moved aside before saving",
            {{"path", path.string()}, {"moved_to", aside.string()}});
  return {};
}

// config.toml and the account's file are both written through here. The guard has to run first:
// once the new text is in place, nothing is left of an invalid file to move aside.
CommandResult<void> replace_config_file(const std::filesystem::path& path,
                                        const std::string& text) {
  if (auto guarded = guard_existing(path); !guarded)
    return guarded;
  auto written = common::replace_file_atomic(path, text, common::default_temp_name(path),
                                             user_config::kUserFileMode);
  if (!written)
    return std::unexpected(CommandError::from_io(written.error()));
  return {};
}

// "config_{normalised server}_{user}.toml" and "config_{user}.toml": the user
// name comes from outside (a sign-in form, a server), so it is made fit for
// one file name; an ordinary name stays as it is.
std::string account_file_name(std::string_view server_url, std::string_view username) {
  return fmt::format("config_{}_{}.toml", normalize_server_url(server_url),
                     common::file_name_part(username));
}

// Used when no server is given, and on a load also as the fallback when no file exists for the
// server and user together.
std::string user_file_name(std::string_view username) {
  return fmt::format("config_{}.toml", common::file_name_part(username));
}

// Keeps recent workspaces (and the tabs among them) of the given server only.
void keep_server_workspaces(AppConfig& config, std::string_view server_url) {
  std::string server = normalize_server_url(server_url);
  std::erase_if(config.recent_repositories,
                [&](const Repository& r) { return normalize_server_url(r.server_url) != server; });
  // Searches the list as reduced above, so the erase has to come first. If workspace `b` was
  // dropped there, the tabs {a, b} become {a}, and an active tab `b` is cleared.
  auto kept = [&](const std::string& id) {
    for (const auto& r : config.recent_repositories) {
      if (r.workspace_id == id)
        return true;
    }
    return false;
  };
  std::erase_if(config.open_tab_ids, [&](const std::string& id) { return !kept(id); });
  if (config.active_tab_id && !kept(*config.active_tab_id))
    config.active_tab_id.reset();
}

}  // namespace

// The account is the one named in config.toml itself. Without a user name there is nothing to
// merge, and the shared settings are returned as they are.
CommandResult<AppConfig> load_config_at_startup_in(const std::filesystem::path& dir) {
  auto config = read_shared(dir);
  if (!config || config->default_username.empty())
    return config;
  std::optional<std::filesystem::path> chosen;
  auto server_file = dir / account_file_name(config->default_server_url, config->default_username);
  auto user_file = dir / user_file_name(config->default_username);
  // Existence decides, not validity: when the file for server and user exists but does not parse,
  // it is ignored and the user's file is not tried in its place.
  if (!config->default_server_url.empty() && config_file_exists(server_file)) {
    chosen = server_file;
  } else if (config_file_exists(user_file)) {
    chosen = user_file;
  }
  if (!chosen)
    return config;
  if (auto account = read_account_file(*chosen))
    merge_account_file(*config, std::move(*account));
  return config;
}

// Here the caller names the account, and the result carries that name as its default. An empty
// `server_url` leaves the server of config.toml in the result, but then only the user's file is
// looked for.
CommandResult<AppConfig> load_app_config_in(const std::filesystem::path& dir,
                                            std::string_view server_url,
                                            std::string_view username) {
  auto config = read_shared(dir);
  if (!config)
    return config;
  config->default_username = std::string(username);
  if (!server_url.empty())
    config->default_server_url = std::string(server_url);
  auto server_file = dir / account_file_name(server_url, username);
  auto user_file = dir / user_file_name(username);
  bool server_file_found = !server_url.empty() && config_file_exists(server_file);
  std::optional<std::filesystem::path> chosen;
  if (server_file_found) {
    chosen = server_file;
  } else if (config_file_exists(user_file)) {
    chosen = user_file;
  }
  if (chosen) {
    if (auto account = read_account_file(*chosen))
      merge_account_file(*config, std::move(*account));
  }
  // Without a file for this server the lists come from the user's file or from config.toml, which
  // may hold workspaces of several servers. A file found under the server's own name is not
  // filtered.
  if (!server_url.empty() && !server_file_found)
    keep_server_workspaces(*config, server_url);
  return config;
}

CommandResult<void> save_app_config_in(const std::filesystem::path& dir, const AppConfig& config) {
  // The files are shared by every task of this process; one writer at a time.
  static std::mutex save_mutex;
  // Held until the return, so the check, the move aside and the writing of both files are not
  // mixed with those of another save in this process.
  std::lock_guard lock(save_mutex);
  if (auto made = user_config::create_user_folder(dir); !made)
    return std::unexpected(CommandError::file_error(made.error().message()));
  // Both texts are made before either file is touched: a record the
  // account's file cannot hold must not leave config.toml saved without it.
  auto shared_text = write_app_config(shared_part(config));
  if (!shared_text)
    return std::unexpected(CommandError::config_error(shared_text.error()));
  // Without a user name only config.toml is written, and the per-account settings in `config` are
  // not stored.
  const bool has_account = !config.default_username.empty();
  std::expected<std::string, std::string> account_text;
  if (has_account) {
    // The whole configuration goes into this text, shared keys included; `merge_account_file`
    // passes over those when it is read back.
    account_text = write_app_config(config);
    if (!account_text)
      return std::unexpected(CommandError::config_error(account_text.error()));
  }
  if (auto w = replace_config_file(dir / kSharedFile, *shared_text); !w)
    return w;
  if (!has_account)
    return {};
  // Must choose the name as the loads do: they look for the server's file only when the server is
  // not empty.
  auto account_path =
      config.default_server_url.empty()
          ? dir / user_file_name(config.default_username)
          : dir / account_file_name(config.default_server_url, config.default_username);
  return replace_config_file(account_path, *account_text);
}

// Finds the configuration folder and leaves the work to the `_in` function, which the tests call
// with a temporary folder.
CommandResult<AppConfig> load_config_at_startup() {
  auto dir = config_dir();
  if (!dir)
    return std::unexpected(no_config_dir());
  return load_config_at_startup_in(*dir);
}

CommandResult<AppConfig> load_app_config(std::string_view server_url, std::string_view username) {
  auto dir = config_dir();
  if (!dir)
    return std::unexpected(no_config_dir());
  return load_app_config_in(*dir, server_url, username);
}

CommandResult<void> save_app_config(const AppConfig& config) {
  auto dir = config_dir();
  if (!dir)
    return std::unexpected(no_config_dir());
  return save_app_config_in(*dir, config);
}

}  // namespace quarvane::desktop
