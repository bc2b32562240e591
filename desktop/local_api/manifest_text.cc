/*
 * Writes and reads the TOML text that tells a plugin where the loopback endpoint listens, and
 * turns a user id given as text into the integer that an account entry holds. The writer joins the
 * lines by hand in a fixed key order. The reader parses with toml++, then checks one key after
 * another and returns the first problem as a message. Both sides expect `accounts` to be present
 * even when the list is empty.
 */
#include "desktop/local_api/manifest_text.h"

#include <charconv>
#include <limits>

#include <toml++/toml.h>

#include "common/toml_text.h"

namespace quarvane::desktop {
namespace {

// `where` goes before the quoted key in the message, so a bad entry reads "account `key` must be a
// string"; the root keys pass an empty prefix. A missing key and a wrong type give the same
// message.
std::expected<std::string, std::string> text_of(const toml::table& table, std::string_view key,
                                                std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr || !node->is_string())
    return std::unexpected(std::string(where) + "`" + std::string(key) + "` must be a string");
  return std::string(node->as_string()->get());
}

std::expected<std::int64_t, std::string> integer_of(const toml::table& table, std::string_view key,
                                                    std::string_view where) {
  const toml::node* node = table.get(key);
  if (node == nullptr || !node->is_integer())
    return std::unexpected(std::string(where) + "`" + std::string(key) + "` must be an integer");
  return node->as_integer()->get();
}

std::expected<LocalApiAccount, std::string> account_of(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr)
    return std::unexpected("an entry of `accounts` is not a table");
  LocalApiAccount account;
  auto key = text_of(*table, "key", "account ");
  auto username = text_of(*table, "username", "account ");
  auto user_id = integer_of(*table, "user_id", "account ");
  auto server_url = text_of(*table, "server_url", "account ");
  // All four reads have already run; the first failure in the order key, username, user_id,
  // server_url is the one reported.
  for (const std::string* failure :
       {key ? nullptr : &key.error(), username ? nullptr : &username.error(),
        user_id ? nullptr : &user_id.error(), server_url ? nullptr : &server_url.error()}) {
    if (failure != nullptr)
      return std::unexpected(*failure);
  }
  return LocalApiAccount{std::move(*key), std::move(*username), *user_id, std::move(*server_url)};
}

}  // namespace

std::int64_t manifest_user_id(std::string_view id) {
  std::string_view digits = id;
  // Only one sign is taken off, so "+-5" leaves "-5", fails the digit test below and gives 0.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
    digits.remove_prefix(1);
  if (digits.empty())
    return 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return 0;
  }
  // from_chars takes a leading "-" but not "+".
  std::string_view number = id.front() == '+' ? id.substr(1) : id;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // An id past the 64-bit range, such as "9223372036854775808", sets `ec` and gives 0, just as
  // text that is no number does.
  if (ec != std::errc() || end != number.data() + number.size())
    return 0;
  return value;
}

std::string local_api_manifest_toml(const LocalApiManifestContent& content) {
  std::string out;
  out += "port = " + std::to_string(content.port) + "\n";
  out += "token = " + common::toml_basic_string(content.token) + "\n";
  out += "desktop_version = " + common::toml_basic_string(content.desktop_version) + "\n";
  // With no accounts the loop below would write nothing and the key would be missing, which the
  // parser rejects; the empty array keeps the text readable.
  if (content.accounts.empty()) {
    out += "accounts = []\n";
    return out;
  }
  for (const LocalApiAccount& account : content.accounts) {
    // In TOML the keys after a table header belong to that table, so port, token and version must
    // be written before the first account.
    out += "\n[[accounts]]\n";
    out += "key = " + common::toml_basic_string(account.key) + "\n";
    out += "username = " + common::toml_basic_string(account.username) + "\n";
    out += "user_id = " + std::to_string(account.user_id) + "\n";
    out += "server_url = " + common::toml_basic_string(account.server_url) + "\n";
  }
  return out;
}

std::expected<LocalApiManifestContent, std::string> parse_local_api_manifest(
    std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  LocalApiManifestContent content;
  auto port = integer_of(root, "port", "");
  if (!port)
    return std::unexpected(port.error());
  // The range is checked before the narrowing cast, which would turn 70000 into 4464.
  if (*port < 0 || *port > std::numeric_limits<std::uint16_t>::max())
    return std::unexpected("`port` is not a TCP port");
  content.port = static_cast<std::uint16_t>(*port);
  auto token = text_of(root, "token", "");
  if (!token)
    return std::unexpected(token.error());
  content.token = std::move(*token);
  auto version = text_of(root, "desktop_version", "");
  if (!version)
    return std::unexpected(version.error());
  content.desktop_version = std::move(*version);
  const toml::node* accounts = root.get("accounts");
  if (accounts == nullptr || !accounts->is_array())
    return std::unexpected("`accounts` must be an array");
  for (const toml::node& entry : *accounts->as_array()) {
    auto account = account_of(entry);
    if (!account)
      return std::unexpected(account.error());
    content.accounts.push_back(std::move(*account));
  }
  return content;
}

}  // namespace quarvane::desktop
