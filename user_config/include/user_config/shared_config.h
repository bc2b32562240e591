// The keys of the user configuration file config.toml that both programs
// read and write. The desktop client keeps its own settings in the same
// document; the command line reads the two defaults, and rewrites the
// document only to remove the legacy plain-text credential, keeping every
// other key. No file lock is taken: either program may write at any time,
// and every write is an atomic replace.
#ifndef QUARVANE_USER_CONFIG_SHARED_CONFIG_H_
#define QUARVANE_USER_CONFIG_SHARED_CONFIG_H_

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "common/io_error.h"

namespace quarvane::user_config {

// The legacy credential: older versions kept a session token in clear in
// the file, for the user it names. Read once to migrate it, never written.
inline constexpr std::string_view kLegacyTokenKey = "auth_token";
inline constexpr std::string_view kLegacyUsernameKey = "auth_username";

// The root keys both programs read. An absent key is the empty text, which
// means "no default set".
struct SharedConfig {
  std::string default_server_url;
  std::string default_username;

  bool operator==(const SharedConfig&) const = default;
};

// A shared key holding something other than text.
struct SharedKeyError {
  std::string key;
  toml::node_type found;
  toml::source_position where;
};

// Reads `value` into `config` when `key` is a shared key: true then, false
// for every other key (the caller's own or unknown).
std::expected<bool, SharedKeyError> decode_shared_key(SharedConfig& config, std::string_view key,
                                                      const toml::node& value);

struct SharedConfigError {
  std::string syntax;                 // the parser's description, for a text that is not TOML
  std::optional<SharedKeyError> key;  // otherwise the shared key of the wrong kind
};

// The shared keys of a whole document's text; every other key is passed over.
std::expected<SharedConfig, SharedConfigError> decode_shared_config(std::string_view text);

// Appends the shared keys as "key = \"text\"" lines, in the file's order.
void append_shared_keys(std::string& out, const SharedConfig& config);

// Sets the shared keys in the document at `path`, keeping every other key
// (keys sorted, comments dropped); the folder and the file are created when
// missing. False, with the file left exactly as it is, when it is not TOML.
common::IoResult<bool> write_shared_keys(const std::filesystem::path& path,
                                         const SharedConfig& config);

// The legacy token of the file at `path` when its `auth_username` equals
// `user` byte for byte; nothing otherwise or on any failure.
std::optional<std::string> read_legacy_token(const std::filesystem::path& path,
                                             std::string_view user);

// Removes the legacy credential and writes the whole document back (keys
// sorted, comments dropped) whenever the file parses; a file that is missing,
// unreadable or not TOML is left exactly as it is. Failures are ignored: the
// credential is removed at the next attempt.
void remove_legacy_credential(const std::filesystem::path& path);

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_SHARED_CONFIG_H_
