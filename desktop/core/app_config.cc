/*
 * Reduces a server URL to a lower-case host part and joins it with the user name to form the key
 * by which account entries are found. Keys are recomputed from the stored fields at each
 * comparison, so changing the normalisation changes which entries match. The default settings and
 * folders are also worked out here.
 */
#include "desktop/core/app_config.h"

#include <cstdlib>

#include "user_config/user_config_dir.h"

namespace quarvane::desktop {

// ---------------------------------------------------------------- records

AppConfig AppConfig::defaults() {
  AppConfig config;
  // Depends on HOME at run time, so the member has no initialiser of its own.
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
  // Without a slash, find gives npos and substr keeps the whole rest.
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
      // "bücher" becomes "b_cher": the two bytes of "ü" give one underscore.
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
  // The normalised host never contains "|", so the first one always ends it.
  key += '|';
  key += username;
  return key;
}

std::string default_repos_root() {
  const char* home = std::getenv("HOME");
  // An empty HOME would otherwise yield the relative path "Quarvane".
  if (home == nullptr || *home == '\0')
    return "./repos";
  return (std::filesystem::path(home) / "Quarvane").string();
}

std::optional<std::filesystem::path> config_dir() {
  return user_config::user_config_dir();
}

void upsert_account_entry(AppConfig& config, std::string_view server_url,
                          std::string_view username) {
  std::string key = account_key(server_url, username);
  for (auto& entry : config.accounts) {
    if (account_key(entry.server_url, entry.username) == key) {
      // The new spelling normalises to the same key, so later lookups still match.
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
