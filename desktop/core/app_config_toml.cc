/*
 * Turns the text of a configuration file into an `AppConfig` and back. Reading parses the text
 * with toml++, starts from the defaults and hands each top-level key to `decode_config_key`, which
 * asks the shared decoder first and then picks a typed reader. The first error travels up as a
 * string, and the partly filled configuration is dropped. Writing first checks the strings for
 * UTF-8 and then builds the text by hand, with plain keys before any table, as TOML requires. A
 * new setting needs a line in both directions, and a string also one in `invalid_text`.
 */
#include "desktop/core/app_config_toml.h"

#include <limits>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/toml_kind.h"
#include "common/toml_text.h"
#include "desktop/core/command_helpers.h"
#include "user_config/shared_config.h"

namespace quarvane::desktop {

namespace {

// ---------------------------------------------------------------- decoding

using Decoded = std::expected<void, std::string>;

// A node does not know its own key, so the caller passes it for the message. The bare `unexpected`
// converts to each of the result types used here, whatever their value type.
std::unexpected<std::string> wrong_type(const toml::node& node, std::string_view key,
                                        std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {} for key `{}`",
                                     common::toml_kind_name(node), expected, key));
}

// `out` is written only on success; a value of the wrong type leaves it as it was.
Decoded read_string(const toml::node& node, std::string_view key, std::string& out) {
  const auto* value = node.as_string();
  if (value == nullptr)
    return wrong_type(node, key, "a string");
  out = value->get();
  return {};
}

Decoded read_optional_string(const toml::node& node, std::string_view key,
                             std::optional<std::string>& out) {
  // Reads into a local first, so that the optional gets a value only when the node really is a
  // string.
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

// toml++ holds integers as signed 64-bit values, so the range has to be checked before the cast;
// 4294967296 would otherwise become 0 in a u32. `what` names the type in the messages.
template <typename Int>
Decoded read_int(const toml::node& node, std::string_view key, Int& out, std::string_view what) {
  const auto* value = node.as_integer();
  if (value == nullptr)
    return wrong_type(node, key, what);
  std::int64_t v = value->get();
  // The upper bound is compared as unsigned, and `v > 0` keeps negative numbers out of that
  // comparison, where they would turn huge. For a u32, -1 fails the first test, 4294967295 passes
  // and 4294967296 fails the second. For an i32, -3 passes both.
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      (v > 0 && static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max())) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {} for key `{}`", v, what, key));
  }
  out = static_cast<Int>(v);
  return {};
}

// Replaces the list. One element that is not a string fails the whole list, and the message names
// the list's key, not the position.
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
  // Only an error ends the walk; true and false both go on to the next member. toml++ keeps a
  // table sorted by key, so of two bad keys the first in that order is reported, not the first in
  // the file.
  for (const auto& [key, node] : table) {
    auto handled = field(key.str(), node);
    if (!handled)
      return std::unexpected(std::move(handled.error()));
  }
  return {};
}

using Handled = std::expected<bool, std::string>;

// Turns a reader's result into "known and read" or its error. The false for an unknown key comes
// from the callbacks themselves.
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
  // Presence is tracked apart from the values, because an empty string is a legal value: `name =
  // ""` passes, a record without `name` does not.
  bool has_id = false, has_name = false, has_server = false, has_path = false;
  auto r = for_each_member(*table, [&](std::string_view key, const toml::node& value) -> Handled {
    if (key == "workspace_id")
      return handled(read_string(value, key, repo.workspace_id));
    if (key == "account_key")
      return handled(read_string(value, key, repo.account_key));
    if (key == "workspace_name")
      return handled(read_string(value, key, repo.workspace_name));
    // The comma sets the flag first and then returns the result of the read. The flag is set even
    // if the read fails, but that error ends the decoding before the flags are looked at.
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
      // The key is expected as a string in RFC 3339 form; an unquoted TOML date-time is a
      // different node type and fails in `read_string` above.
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
  // The first missing key in this order is the one reported. Keys not listed here, such as
  // `workspace_id` or `last_synced_revision`, may be absent and keep the defaults of `Repository`.
  for (auto [present, name] : {std::pair{has_id, "id"},
                               {has_name, "name"},
                               {has_server, "server_url"},
                               {has_path, "local_path"}}) {
    if (!present)
      return std::unexpected(fmt::format("missing field `{}`", name));
  }
  return repo;
}

// Only `server_url` and `username` are required; without `display_name` or `signed_in` the entry
// keeps the defaults of `AccountEntry`.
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

// Both keys are required here, while a workspace record may leave out its `workspace_id` and
// `account_key`.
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

// Reads a list of tables, with `decode` making one `T` from each element. toml++ gives an array
// for `accounts = []` as well as for `[[accounts]]` blocks, so both forms the writer uses arrive
// here. Elements read before an error stay in `out`, but `parse_app_config` then drops the whole
// configuration.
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

// The hosts are the keys of the table, so there are no unknown keys to skip; only the values are
// checked. No host can occur twice, as TOML refuses a repeated key and `out` starts empty.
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

// Gives true for a key it has stored, false for one it does not know and an error for a value that
// does not fit. `AppConfig` can go to the shared decoder because it derives from `SharedConfig`.
Handled decode_config_key(AppConfig& c, std::string_view key, const toml::node& v) {
  std::expected<bool, user_config::SharedKeyError> shared =
      user_config::decode_shared_key(c, key, v);
  // Whatever error the shared decoder gives is reported as a wrong type where a string was
  // expected.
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
  // This key and the next are only read: `write_app_config` has no line for them, so the next save
  // drops them from the file.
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
  // Key and value go out exactly as given, so the caller must pass valid TOML for both. Numbers,
  // booleans and arrays come here directly; strings go through `put_string`, which quotes and
  // escapes the value.
  out += key;
  out += " = ";
  out += value_text;
  out += '\n';
}

void put_string(std::string& out, std::string_view key, std::string_view value) {
  put(out, key, common::toml_basic_string(value));
}

// TOML has no null, so an unset value is expressed by leaving its key out.
void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value)
    put_string(out, key, *value);
}

// Gives `[]` for an empty list and `["w1", "w2"]` for two items.
std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0)
      out += ", ";
    out += common::toml_basic_string(items[i]);
  }
  return out + "]";
}

// The header opens a new element of the list, and the keys after it belong to that element until
// the next header. Call this only once the top-level keys are out.
void write_repository(std::string& out, const Repository& r) {
  out += "\n[[recent_repositories]]\n";
  put_string(out, "workspace_id", r.workspace_id);
  put_string(out, "account_key", r.account_key);
  put_string(out, "workspace_name", r.workspace_name);
  put_string(out, "id", r.id);
  put_string(out, "name", r.name);
  put_string(out, "server_url", r.server_url);
  put_string(out, "local_path", r.local_path);
  // Written as a quoted string, since `decode_repository` accepts nothing else for this key.
  // Without a value the key is left out.
  if (r.last_synced)
    put_string(out, "last_synced", common::format_rfc3339(*r.last_synced));
  put(out, "last_synced_revision", std::to_string(r.last_synced_revision));
}

// Why `c` cannot be written as TOML text, if it cannot: a text of it that is
// not valid UTF-8. Paths come from the file system, where any bytes may occur.
std::optional<std::string> invalid_text(const AppConfig& c) {
  // The paths are checked before the other texts and have their own message, so a configuration
  // with a bad path and a bad theme reports the path.
  if (!is_valid_utf8(c.default_repos_path))
    return "path contains invalid UTF-8 characters";
  for (const Repository& r : c.recent_repositories) {
    if (!is_valid_utf8(r.local_path))
      return "path contains invalid UTF-8 characters";
  }
  // Collects views, not copies; they stay valid because `c` is not changed while this runs. A new
  // string that `write_app_config` writes has to be added here as well.
  std::vector<std::string_view> texts = {c.default_server_url, c.default_username, c.theme};
  texts.insert(texts.end(), c.open_tab_ids.begin(), c.open_tab_ids.end());
  // Loops over pointers to the optionals, so none is copied, and passes over those without a
  // value.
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

}  // namespace

std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
  toml::table document;
  try {
    // toml++ reports malformed text by an exception; it is turned into the string error here, so
    // callers have one way of failing to deal with.
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  // Starting from the defaults is what gives an absent key its default value; a key in the text
  // overwrites it.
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
  // Only plain top-level keys may come out of this call: after a table header the keys below would
  // belong to that table.
  user_config::append_shared_keys(out, c);
  put_string(out, "theme", c.theme);
  put(out, "show_hidden_files", c.show_hidden_files ? "true" : "false");
  put(out, "auto_sync_interval", std::to_string(c.auto_sync_interval));
  // An empty list has no `[[recent_repositories]]` block to stand for it, so it is written as a
  // plain key. With entries this line must stay out, as TOML refuses a name that is defined both
  // as a value and as a list of tables. The same holds for `accounts` and `global_open_tabs`.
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
  // Tables begin here. A top-level key written any later would be read as a member of the table
  // before it.
  for (const auto& repo : c.recent_repositories)
    write_repository(out, repo);
  // The header is written even without pins, and reads back as an empty map.
  out += "\n[pinned_fingerprints]\n";
  // The host is quoted, because a bare TOML key allows only letters, digits, "_" and "-", and a
  // host such as `vault:9443` contains a colon.
  for (const auto& [host, fingerprint] : c.pinned_fingerprints)
    put_string(out, common::toml_basic_string(host), fingerprint);
  // Without accounts this loop writes nothing, and the plain `accounts = []` above stands for the
  // empty list.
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

}  // namespace quarvane::desktop
