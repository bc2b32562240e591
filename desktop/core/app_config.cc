#include "desktop/core/app_config.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/log.h"
#include "common/toml_kind.h"
#include "common/toml_text.h"
#include "desktop/core/command_helpers.h"
#include "desktop/net/log_targets.h"
#include "user_config/shared_config.h"
#include "user_config/user_config_dir.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kSharedFile = user_config::kUserConfigFile;

// ---------------------------------------------------------------- decoding

using Decoded = std::expected<void, std::string>;

std::unexpected<std::string> wrong_type(const toml::node& node, std::string_view key,
                                        std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {} for key `{}`",
                                     common::toml_kind_name(node), expected, key));
}

Decoded read_string(const toml::node& node, std::string_view key, std::string& out) {
  const auto* value = node.as_string();
  if (value == nullptr)
    return wrong_type(node, key, "a string");
  out = value->get();
  return {};
}

Decoded read_optional_string(const toml::node& node, std::string_view key,
                             std::optional<std::string>& out) {
  std::string text;
  if (auto r = read_string(node, key, text); !r)
    return r;
  out = std::move(text);
  return {};
}

Decoded read_bool(const toml::node& node, std::string_view key, bool& out) {
  const auto* value = node.as_boolean();
  if (value == nullptr)
    return wrong_type(node, key, "a boolean");
  out = value->get();
  return {};
}

template <typename Int>
Decoded read_int(const toml::node& node, std::string_view key, Int& out, std::string_view what) {
  const auto* value = node.as_integer();
  if (value == nullptr)
    return wrong_type(node, key, what);
  std::int64_t v = value->get();
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max())) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {} for key `{}`", v, what, key));
  }
  out = static_cast<Int>(v);
  return {};
}

Decoded read_string_list(const toml::node& node, std::string_view key,
                         std::vector<std::string>& out) {
  const auto* array = node.as_array();
  if (array == nullptr)
    return wrong_type(node, key, "a sequence");
  out.clear();
  for (const auto& element : *array) {
    std::string text;
    if (auto r = read_string(element, key, text); !r)
      return r;
    out.push_back(std::move(text));
  }
  return {};
}

// Walks the members of one table: known keys go to `field`, which returns
// false for keys it does not know (they are skipped).
template <typename Field>
Decoded for_each_member(const toml::table& table, Field field) {
  for (const auto& [key, node] : table) {
    auto handled = field(key.str(), node);
    if (!handled)
      return std::unexpected(std::move(handled.error()));
  }
  return {};
}

using Handled = std::expected<bool, std::string>;

Handled handled(Decoded r) {
  if (!r)
    return std::unexpected(std::move(r.error()));
  return true;
}

std::expected<Repository, std::string> decode_repository(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr)
    return wrong_type(node, "recent_repositories", "struct Repository");
  Repository repo;
  bool has_id = false, has_name = false, has_server = false, has_path = false;
  auto r = for_each_member(*table, [&](std::string_view key, const toml::node& value) -> Handled {
    if (key == "workspace_id")
      return handled(read_string(value, key, repo.workspace_id));
    if (key == "account_key")
      return handled(read_string(value, key, repo.account_key));
    if (key == "workspace_name")
      return handled(read_string(value, key, repo.workspace_name));
    if (key == "id")
      return has_id = true, handled(read_string(value, key, repo.id));
    if (key == "name")
      return has_name = true, handled(read_string(value, key, repo.name));
    if (key == "server_url")
      return has_server = true, handled(read_string(value, key, repo.server_url));
    if (key == "local_path")
      return has_path = true, handled(read_string(value, key, repo.local_path));
    if (key == "last_synced") {
      std::string text;
      if (auto s = read_string(value, key, text); !s)
        return std::unexpected(s.error());
      auto parsed = common::parse_rfc3339(text);
      if (!parsed)
        return std::unexpected(fmt::format("invalid date-time `{}` for key `last_synced`", text));
      repo.last_synced = *parsed;
      return true;
    }
    if (key == "last_synced_revision")
      return handled(read_int(value, key, repo.last_synced_revision, "i32"));
    return false;
  });
  if (!r)
    return std::unexpected(r.error());
  for (auto [present, name] : {std::pair{has_id, "id"},
                               {has_name, "name"},
                               {has_server, "server_url"},
                               {has_path, "local_path"}}) {
    if (!present)
      return std::unexpected(fmt::format("missing field `{}`", name));
  }
  return repo;
}

std::expected<AccountEntry, std::string> decode_account(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr)
    return wrong_type(node, "accounts", "struct AccountEntry");
  AccountEntry entry;
  bool has_server = false, has_user = false;
  auto r = for_each_member(*table, [&](std::string_view key, const toml::node& value) -> Handled {
    if (key == "server_url")
      return has_server = true, handled(read_string(value, key, entry.server_url));
    if (key == "username")
      return has_user = true, handled(read_string(value, key, entry.username));
    if (key == "display_name")
      return handled(read_string(value, key, entry.display_name));
    if (key == "signed_in")
      return handled(read_bool(value, key, entry.signed_in));
    return false;
  });
  if (!r)
    return std::unexpected(r.error());
  if (!has_server)
    return std::unexpected("missing field `server_url`");
  if (!has_user)
    return std::unexpected("missing field `username`");
  return entry;
}

std::expected<GlobalTabEntry, std::string> decode_tab(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr)
    return wrong_type(node, "global_open_tabs", "struct GlobalTabEntry");
  GlobalTabEntry entry;
  bool has_ws = false, has_key = false;
  auto r = for_each_member(*table, [&](std::string_view key, const toml::node& value) -> Handled {
    if (key == "workspace_id")
      return has_ws = true, handled(read_string(value, key, entry.workspace_id));
    if (key == "account_key")
      return has_key = true, handled(read_string(value, key, entry.account_key));
    return false;
  });
  if (!r)
    return std::unexpected(r.error());
  if (!has_ws)
    return std::unexpected("missing field `workspace_id`");
  if (!has_key)
    return std::unexpected("missing field `account_key`");
  return entry;
}

template <typename T, typename DecodeOne>
Decoded read_list(const toml::node& node, std::string_view key, std::vector<T>& out,
                  DecodeOne decode) {
  const auto* array = node.as_array();
  if (array == nullptr)
    return wrong_type(node, key, "a sequence");
  out.clear();
  for (const auto& element : *array) {
    auto one = decode(element);
    if (!one)
      return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return {};
}

Decoded read_pins(const toml::node& node, std::map<std::string, std::string>& out) {
  const auto* table = node.as_table();
  if (table == nullptr)
    return wrong_type(node, "pinned_fingerprints", "a map");
  out.clear();
  for (const auto& [host, value] : *table) {
    std::string fingerprint;
    if (auto r = read_string(value, host.str(), fingerprint); !r)
      return r;
    out.emplace(std::string(host.str()), std::move(fingerprint));
  }
  return {};
}

Handled decode_config_key(AppConfig& c, std::string_view key, const toml::node& v) {
  std::expected<bool, user_config::SharedKeyError> shared =
      user_config::decode_shared_key(c, key, v);
  if (!shared)
    return wrong_type(v, key, "a string");
  if (*shared)
    return true;
  if (key == "theme")
    return handled(read_string(v, key, c.theme));
  if (key == "show_hidden_files")
    return handled(read_bool(v, key, c.show_hidden_files));
  if (key == "auto_sync_interval")
    return handled(read_int(v, key, c.auto_sync_interval, "u32"));
  if (key == "recent_repositories")
    return handled(read_list(v, key, c.recent_repositories, decode_repository));
  if (key == "default_repos_path")
    return handled(read_string(v, key, c.default_repos_path));
  if (key == "parallel_uploads")
    return handled(read_int(v, key, c.parallel_uploads, "u32"));
  if (key == "open_tab_ids")
    return handled(read_string_list(v, key, c.open_tab_ids));
  if (key == "active_tab_id")
    return handled(read_optional_string(v, key, c.active_tab_id));
  if (key == user_config::kLegacyTokenKey)
    return handled(read_optional_string(v, key, c.auth_token));
  if (key == user_config::kLegacyUsernameKey)
    return handled(read_optional_string(v, key, c.auth_username));
  if (key == "pinned_fingerprints")
    return handled(read_pins(v, c.pinned_fingerprints));
  if (key == "accounts")
    return handled(read_list(v, key, c.accounts, decode_account));
  if (key == "global_open_tabs")
    return handled(read_list(v, key, c.global_open_tabs, decode_tab));
  if (key == "global_active_tab")
    return handled(read_optional_string(v, key, c.global_active_tab));
  if (key == "active_account")
    return handled(read_optional_string(v, key, c.active_account));
  return false;
}

// ---------------------------------------------------------------- writing

void put(std::string& out, std::string_view key, std::string_view value_text) {
  out += key;
  out += " = ";
  out += value_text;
  out += '\n';
}

void put_string(std::string& out, std::string_view key, std::string_view value) {
  put(out, key, common::toml_basic_string(value));
}

void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value)
    put_string(out, key, *value);
}

std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0)
      out += ", ";
    out += common::toml_basic_string(items[i]);
  }
  return out + "]";
}

void write_repository(std::string& out, const Repository& r) {
  out += "\n[[recent_repositories]]\n";
  put_string(out, "workspace_id", r.workspace_id);
  put_string(out, "account_key", r.account_key);
  put_string(out, "workspace_name", r.workspace_name);
  put_string(out, "id", r.id);
  put_string(out, "name", r.name);
  put_string(out, "server_url", r.server_url);
  put_string(out, "local_path", r.local_path);
  if (r.last_synced)
    put_string(out, "last_synced", common::format_rfc3339(*r.last_synced));
  put(out, "last_synced_revision", std::to_string(r.last_synced_revision));
}

// ---------------------------------------------------------------- files

enum class FileState { kAbsent, kRead };

struct FileText {
  FileState state = FileState::kAbsent;
  std::string text;
};

// Absent when its metadata cannot be read, as the command-line client has it.
common::IoResult<FileText> read_if_present(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status))
    return FileText{};
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(text.error());
  return FileText{FileState::kRead, std::move(*text)};
}

// Reads config.toml: defaults when absent or invalid, an error when unreadable.
CommandResult<AppConfig> read_shared(const std::filesystem::path& dir) {
  auto path = dir / kSharedFile;
  auto file = read_if_present(path);
  if (!file)
    return std::unexpected(CommandError::from_io(file.error()));
  if (file->state == FileState::kAbsent)
    return AppConfig::defaults();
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
  auto file = read_if_present(path);
  if (!file || file->state == FileState::kAbsent)
    return std::nullopt;
  auto parsed = parse_app_config(file->text);
  if (!parsed) {
    log::warn(kStateLogTarget, "ignoring an invalid per-account configuration",
              {{"path", path.string()}, {"error", parsed.error()}});
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

void merge_account_file(AppConfig& config, AppConfig account) {
  config.theme = std::move(account.theme);
  config.show_hidden_files = account.show_hidden_files;
  config.auto_sync_interval = account.auto_sync_interval;
  config.recent_repositories = std::move(account.recent_repositories);
  config.default_repos_path = std::move(account.default_repos_path);
  config.parallel_uploads = account.parallel_uploads;
  config.open_tab_ids = std::move(account.open_tab_ids);
  config.active_tab_id = std::move(account.active_tab_id);
  for (auto& [host, fingerprint] : account.pinned_fingerprints) {
    config.pinned_fingerprints.try_emplace(host, std::move(fingerprint));  // config.toml wins
  }
}

AppConfig shared_part(const AppConfig& config) {
  AppConfig shared = AppConfig::defaults();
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
  auto file = read_if_present(path);
  if (!file) {
    return std::unexpected(CommandError::file_error(fmt::format(
        "{} cannot be read, so it is not replaced: {}", path.string(), file.error().detail())));
  }
  if (file->state == FileState::kAbsent || parse_app_config(file->text))
    return {};
  std::filesystem::path aside = path;
  aside += ".invalid";
  for (int n = 1; path_exists(aside); ++n) {
    aside = path;
    aside += fmt::format(".invalid.{}", n);
  }
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    return std::unexpected(CommandError::file_error(
        fmt::format("{} is not a valid configuration and could not be moved aside: {}",
                    path.string(), ec.message())));
  }
  log::warn(kStateLogTarget, "a configuration file was not valid; it was moved aside before saving",
            {{"path", path.string()}, {"moved_to", aside.string()}});
  return {};
}

CommandResult<void> write_file(const std::filesystem::path& path, const std::string& text) {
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

std::string user_file_name(std::string_view username) {
  return fmt::format("config_{}.toml", common::file_name_part(username));
}

// Why `c` cannot be written as TOML text, if it cannot: a text of it that is
// not valid UTF-8. Paths come from the file system, where any bytes may occur.
std::optional<std::string> invalid_text(const AppConfig& c) {
  if (!is_valid_utf8(c.default_repos_path))
    return "path contains invalid UTF-8 characters";
  for (const Repository& r : c.recent_repositories) {
    if (!is_valid_utf8(r.local_path))
      return "path contains invalid UTF-8 characters";
  }
  std::vector<std::string_view> texts = {c.default_server_url, c.default_username, c.theme};
  texts.insert(texts.end(), c.open_tab_ids.begin(), c.open_tab_ids.end());
  for (const auto* optional :
       {&c.active_tab_id, &c.auth_username, &c.global_active_tab, &c.active_account}) {
    if (*optional)
      texts.push_back(**optional);
  }
  for (const Repository& r : c.recent_repositories) {
    texts.insert(texts.end(),
                 {r.workspace_id, r.account_key, r.workspace_name, r.id, r.name, r.server_url});
  }
  for (const auto& [host, fingerprint] : c.pinned_fingerprints)
    texts.insert(texts.end(), {host, fingerprint});
  for (const AccountEntry& a : c.accounts)
    texts.insert(texts.end(), {a.server_url, a.username, a.display_name});
  for (const GlobalTabEntry& t : c.global_open_tabs)
    texts.insert(texts.end(), {t.workspace_id, t.account_key});
  for (std::string_view text : texts) {
    if (!is_valid_utf8(text))
      return "text contains invalid UTF-8 characters";
  }
  return std::nullopt;
}

// Keeps recent workspaces (and the tabs among them) of the given server only.
void keep_server_workspaces(AppConfig& config, std::string_view server_url) {
  std::string server = normalize_server_url(server_url);
  std::erase_if(config.recent_repositories,
                [&](const Repository& r) { return normalize_server_url(r.server_url) != server; });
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

// ---------------------------------------------------------------- records

AppConfig AppConfig::defaults() {
  AppConfig config;
  config.default_repos_path = default_repos_root();
  return config;
}

std::string normalize_server_url(std::string_view url) {
  auto is_space = [](unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  while (!url.empty() && is_space(url.front()))
    url.remove_prefix(1);
  while (!url.empty() && is_space(url.back()))
    url.remove_suffix(1);
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (url.empty())
    return "_";
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char c = url[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      // One "_" per character, not per byte: skip a UTF-8 sequence's tail.
      while (c >= 0xC0 && i + 1 < url.size() &&
             (static_cast<unsigned char>(url[i + 1]) & 0xC0) == 0x80)
        ++i;
    }
  }
  return out;
}

std::string account_key(std::string_view server_url, std::string_view username) {
  std::string key = normalize_server_url(server_url);
  key += '|';
  key += username;
  return key;
}

std::string default_repos_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return "./repos";
  return (std::filesystem::path(home) / "Quarvane").string();
}

std::optional<std::filesystem::path> config_dir() {
  return user_config::user_config_dir();
}

std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  AppConfig config = AppConfig::defaults();
  auto r = for_each_member(document, [&](std::string_view key, const toml::node& value) {
    return decode_config_key(config, key, value);
  });
  if (!r)
    return std::unexpected(r.error());
  return config;
}

std::expected<std::string, std::string> write_app_config(const AppConfig& c) {
  // A text that is not UTF-8 would make the whole file unreadable, and so
  // every setting in it lost at the next start.
  if (std::optional<std::string> invalid = invalid_text(c))
    return std::unexpected(std::move(*invalid));
  std::string out;
  user_config::append_shared_keys(out, c);
  put_string(out, "theme", c.theme);
  put(out, "show_hidden_files", c.show_hidden_files ? "true" : "false");
  put(out, "auto_sync_interval", std::to_string(c.auto_sync_interval));
  if (c.recent_repositories.empty())
    put(out, "recent_repositories", "[]");
  put_string(out, "default_repos_path", c.default_repos_path);
  put(out, "parallel_uploads", std::to_string(c.parallel_uploads));
  put(out, "open_tab_ids", string_array(c.open_tab_ids));
  put_optional(out, "active_tab_id", c.active_tab_id);
  if (c.accounts.empty())
    put(out, "accounts", "[]");
  if (c.global_open_tabs.empty())
    put(out, "global_open_tabs", "[]");
  put_optional(out, "global_active_tab", c.global_active_tab);
  put_optional(out, "active_account", c.active_account);
  for (const auto& repo : c.recent_repositories)
    write_repository(out, repo);
  out += "\n[pinned_fingerprints]\n";
  for (const auto& [host, fingerprint] : c.pinned_fingerprints)
    put_string(out, common::toml_basic_string(host), fingerprint);
  for (const auto& a : c.accounts) {
    out += "\n[[accounts]]\n";
    put_string(out, "server_url", a.server_url);
    put_string(out, "username", a.username);
    put_string(out, "display_name", a.display_name);
    put(out, "signed_in", a.signed_in ? "true" : "false");
  }
  for (const auto& t : c.global_open_tabs) {
    out += "\n[[global_open_tabs]]\n";
    put_string(out, "workspace_id", t.workspace_id);
    put_string(out, "account_key", t.account_key);
  }
  return out;
}

CommandResult<AppConfig> load_config_at_startup_in(const std::filesystem::path& dir) {
  auto config = read_shared(dir);
  if (!config || config->default_username.empty())
    return config;
  std::optional<std::filesystem::path> chosen;
  auto server_file = dir / account_file_name(config->default_server_url, config->default_username);
  auto user_file = dir / user_file_name(config->default_username);
  if (!config->default_server_url.empty() && path_exists(server_file)) {
    chosen = server_file;
  } else if (path_exists(user_file)) {
    chosen = user_file;
  }
  if (!chosen)
    return config;
  if (auto account = read_account_file(*chosen))
    merge_account_file(*config, std::move(*account));
  return config;
}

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
  bool server_file_found = !server_url.empty() && path_exists(server_file);
  std::optional<std::filesystem::path> chosen;
  if (server_file_found) {
    chosen = server_file;
  } else if (path_exists(user_file)) {
    chosen = user_file;
  }
  if (chosen) {
    if (auto account = read_account_file(*chosen))
      merge_account_file(*config, std::move(*account));
  }
  if (!server_url.empty() && !server_file_found)
    keep_server_workspaces(*config, server_url);
  return config;
}

CommandResult<void> save_app_config_in(const std::filesystem::path& dir, const AppConfig& config) {
  // The files are shared by every task of this process; one writer at a time.
  static std::mutex save_mutex;
  std::lock_guard lock(save_mutex);
  if (auto made = user_config::create_user_folder(dir); !made)
    return std::unexpected(CommandError::file_error(made.error().message()));
  auto shared_path = dir / kSharedFile;
  auto shared_text = write_app_config(shared_part(config));
  if (!shared_text)
    return std::unexpected(CommandError::config_error(shared_text.error()));
  if (auto w = write_file(shared_path, *shared_text); !w)
    return w;
  if (config.default_username.empty())
    return {};
  auto account_path =
      config.default_server_url.empty()
          ? dir / user_file_name(config.default_username)
          : dir / account_file_name(config.default_server_url, config.default_username);
  auto account_text = write_app_config(config);
  if (!account_text)
    return std::unexpected(CommandError::config_error(account_text.error()));
  return write_file(account_path, *account_text);
}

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

void upsert_account_entry(AppConfig& config, std::string_view server_url,
                          std::string_view username) {
  std::string key = account_key(server_url, username);
  for (auto& entry : config.accounts) {
    if (account_key(entry.server_url, entry.username) == key) {
      entry.server_url = std::string(server_url);
      entry.signed_in = true;
      return;
    }
  }
  config.accounts.push_back({std::string(server_url), std::string(username), "", true});
}

void mark_account_signed_out(std::vector<AccountEntry>& accounts, std::string_view key) {
  for (auto& entry : accounts) {
    if (account_key(entry.server_url, entry.username) == key) {
      entry.signed_in = false;
      return;
    }
  }
}

}  // namespace quarvane::desktop
