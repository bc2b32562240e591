/*
 * Decodes two top-level TOML strings, the default server URL and username, and writes them back
 * into a settings file that also holds other keys. Decoding works on text alone; writing parses
 * what is on disk, changes just the affected keys and replaces the whole file atomically. A legacy
 * token and its username can be read from the same kind of file and removed from it. A file that
 * does not parse is left as it stands.
 */
#include "user_config/shared_config.h"

#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/toml_text.h"
#include "user_config/user_config_dir.h"

namespace quarvane::user_config {
namespace {

// An unreadable file and one that is not TOML both give nullopt, so the legacy functions treat
// them alike: no token to return, nothing to remove.
std::optional<toml::table> read_document(const std::filesystem::path& path) {
  common::IoResult<std::string> text = common::read_file(path);
  if (!text)
    return std::nullopt;
  try {
    return toml::parse(*text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

// Returns true when the key was stored, false when it is not a shared key, and an error when a
// shared key holds anything but a string. The config is unchanged in the last two cases.
std::expected<bool, SharedKeyError> decode_shared_key(SharedConfig& config, std::string_view key,
                                                      const toml::node& value) {
  std::string* member = nullptr;
  if (key == "default_server_url") {
    member = &config.default_server_url;
  } else if (key == "default_username") {
    member = &config.default_username;
  } else {
    return false;
  }
  const toml::value<std::string>* text = value.as_string();
  if (text == nullptr)
    return std::unexpected(SharedKeyError{std::string(key), value.type(), value.source().begin});
  *member = text->get();
  return true;
}

std::expected<SharedConfig, SharedConfigError> decode_shared_config(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(SharedConfigError{std::string(error.description()), std::nullopt});
  }
  SharedConfig config;
  // toml++ keeps a table sorted by key, so if both values are of the wrong type,
  // default_server_url is reported wherever it stands in the text.
  for (const auto& [key, value] : document) {
    std::expected<bool, SharedKeyError> decoded = decode_shared_key(config, key.str(), value);
    if (!decoded)
      return std::unexpected(SharedConfigError{{}, std::move(decoded.error())});
  }
  return config;
}

// Must run before any [table] header is appended to `out`, since TOML assigns a key after a header
// to that table. An empty value is written too, as an empty string.
void append_shared_keys(std::string& out, const SharedConfig& config) {
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{
                                "default_server_url", config.default_server_url},
                            {"default_username", config.default_username}}) {
    out += key;
    out += " = ";
    out += common::toml_basic_string(value);
    out += '\n';
  }
}

// The result false means the existing file is not TOML and was not touched; I/O failures come back
// as errors. Parsing first is what lets the other keys survive, since the file is replaced whole.
common::IoResult<bool> write_shared_keys(const std::filesystem::path& path,
                                         const SharedConfig& config) {
  if (auto made = create_user_folder(path.parent_path()); !made)
    return std::unexpected(common::IoError{"create " + made.error().context, made.error().code});
  std::error_code ec;
  toml::table document;
  if (std::filesystem::exists(path, ec)) {
    common::IoResult<std::string> text = common::read_file(path);
    if (!text)
      return std::unexpected(text.error());
    try {
      document = toml::parse(*text);
    } catch (const toml::parse_error&) {
      return false;
    }
  }
  document.insert_or_assign("default_server_url", config.default_server_url);
  document.insert_or_assign("default_username", config.default_username);
  std::ostringstream out;
  out << document << '\n';
  common::IoResult<void> written =
      common::replace_file_atomic(path, out.str(), common::default_temp_name(path), kUserFileMode);
  if (!written)
    return std::unexpected(written.error());
  return true;
}

// The token is returned only when the stored username equals `user` byte for byte. A missing key
// or a non-string value counts as no token.
std::optional<std::string> read_legacy_token(const std::filesystem::path& path,
                                             std::string_view user) {
  std::optional<toml::table> document = read_document(path);
  if (!document)
    return std::nullopt;
  std::optional<std::string> username = (*document)[kLegacyUsernameKey].value<std::string>();
  std::optional<std::string> token = (*document)[kLegacyTokenKey].value<std::string>();
  if (!username || *username != user || !token)
    return std::nullopt;
  return token;
}

// Best effort: the caller learns nothing of a failure. Both keys go together, so no username stays
// behind without its token.
void remove_legacy_credential(const std::filesystem::path& path) {
  std::optional<toml::table> document = read_document(path);
  if (!document)
    return;
  document->erase(kLegacyTokenKey);
  document->erase(kLegacyUsernameKey);
  std::ostringstream out;
  try {
    out << *document << '\n';
  } catch (const std::exception&) {
    return;
  }
  (void)common::replace_file_atomic(path, out.str(), common::default_temp_name(path),
                                    kUserFileMode);
}

}  // namespace quarvane::user_config
