/*
 * Finds config.toml and reads it for the command line, leaving the decoding and the rewriting to
 * user_config. There are two ways to read: load_shared_config treats any failure as empty
 * defaults, while read_user_config reports why a file is damaged and still saves what it can
 * through salvage_shared_keys. No result is cached.
 */
#include "cli/session/user_config.h"

#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "user_config/user_config_dir.h"

namespace quarvane::cli {

std::optional<std::filesystem::path> user_config_path() {
  return user_config::user_config_path();
}

SharedConfig load_shared_config() {
  auto path = user_config_path();
  if (!path)
    return {};
  auto text = common::read_file(*path);
  if (!text)
    return {};
  // A syntax error or a key of the wrong type empties both defaults here, even if the other key is
  // good.
  return user_config::decode_shared_config(*text).value_or(SharedConfig{});
}

namespace {

std::string_view trimmed(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos)
    return {};
  return line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
}

// An error that names a key means the TOML was valid but that value was not text; without a key it
// is a syntax error.
std::string damage_text(const user_config::SharedConfigError& error) {
  if (!error.key)
    return "not valid TOML: " + error.syntax;
  return error.key->key + " is not text";
}

}  // namespace

SharedConfig salvage_shared_keys(std::string_view text) {
  SharedConfig found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('['))
      break;  // a table begins: the shared keys are top-level ones
    // This test keeps other lines from the parser, so broken ones further down cost no exception.
    if (!line.starts_with("default_server_url") && !line.starts_with("default_username"))
      continue;
    try {
      // The line is parsed as a document of its own, so a trailing comment is allowed. A value
      // that isn't text is skipped, and its field stays empty.
      for (const auto& [key, value] : toml::parse(line))
        (void)user_config::decode_shared_key(found, key.str(), value);
    } catch (const toml::parse_error&) {
      // a damaged line of its own: nothing to take from it
    }
  }
  return found;
}

UserConfigReading read_user_config() {
  UserConfigReading reading;
  auto path = user_config_path();
  if (!path)
    return reading;
  auto text = common::read_file(*path);
  if (!text) {
    // A file that doesn't exist is a normal state, not damage; any other read error, such as a
    // denied permission, is reported.
    if (text.error().code != std::errc::no_such_file_or_directory)
      reading.damage = text.error().detail();
    return reading;
  }
  auto decoded = user_config::decode_shared_config(*text);
  if (decoded) {
    reading.defaults = std::move(*decoded);
    return reading;
  }
  reading.damage = damage_text(decoded.error());
  reading.defaults = salvage_shared_keys(*text);
  return reading;
}

std::optional<std::string> read_legacy_token(std::string_view user) {
  auto path = user_config_path();
  if (!path)
    return std::nullopt;
  return user_config::read_legacy_token(*path, user);
}

void scrub_config_credentials() {
  if (auto path = user_config_path())
    user_config::remove_legacy_credential(*path);
}

}  // namespace quarvane::cli
