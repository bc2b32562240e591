/*
 * Converts between a map of hosts to fingerprints and a TOML text with a single table, and saves
 * that text to disk. Reading is strict: one entry of the wrong type rejects the whole text with an
 * error that tells the kinds of failure apart. Writing builds the text by hand, quoting keys where
 * needed, so that parsing it gives the same map. Saving creates the folder first and then replaces
 * the old file atomically.
 */
#include "user_config/trusted_servers.h"

#include <algorithm>
#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "common/toml_text.h"
#include "user_config/user_config_dir.h"

namespace quarvane::user_config {
namespace {

constexpr std::string_view kTable = "pinned_fingerprints";

// A bare key when TOML allows one (letters, digits, "-" and "_"), otherwise
// quoted, as toml++ writes keys.
std::string toml_key(std::string_view key) {
  // The empty key needs its own test, as all_of is true for an empty range. A host such as
  // "vc.example.com" gets quotes because TOML would read its bare dots as nested tables.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  return bare ? std::string(key) : common::toml_basic_string(key);
}

}  // namespace

// An absent table is an error, while a table with no entries gives an empty map.
std::expected<PinMap, TrustStoreParseError> parse_trusted_servers(std::string_view text) {
  using Kind = TrustStoreParseError::Kind;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(TrustStoreParseError{Kind::kSyntax, std::string(error.description())});
  }
  const toml::node* node = root.get(kTable);
  if (node == nullptr)
    return std::unexpected(TrustStoreParseError{Kind::kNoTable, {}});
  const toml::table* table = node->as_table();
  if (table == nullptr)
    return std::unexpected(TrustStoreParseError{Kind::kNotATable, {}});
  PinMap pins;
  for (const auto& [key, value] : *table) {
    const toml::value<std::string>* fingerprint = value.as_string();
    if (fingerprint == nullptr)
      return std::unexpected(TrustStoreParseError{Kind::kNotAString, std::string(key.str())});
    // No entry is dropped here: TOML forbids duplicate keys, so toml::parse has already refused
    // such a text.
    pins.emplace(std::string(key.str()), fingerprint->get());
  }
  return pins;
}

// The header is written even for an empty map; without it, reading back would end in kNoTable.
std::string trusted_servers_toml(const PinMap& pins) {
  // Written by hand rather than by toml++'s formatter, which puts a key such
  // as "v'x" bare: a file that no longer parses, and every pin in it lost.
  std::string out = "[" + std::string(kTable) + "]\n";
  for (const auto& [host, fingerprint] : pins)
    out += toml_key(host) + " = " + common::toml_basic_string(fingerprint) + "\n";
  return out;
}

std::expected<void, std::string> write_trusted_servers(const std::filesystem::path& path,
                                                       const PinMap& pins) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, and then there is no folder to create.
  if (!folder.empty()) {
    if (auto made = create_user_folder(folder); !made)
      return std::unexpected("create config dir " + folder.string() + ": " + made.error().detail());
  }
  std::string text;
  try {
    text = trusted_servers_toml(pins);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("toml serialise: ") + e.what());
  }
  common::IoResult<void> written =
      common::replace_file_atomic(path, text, common::default_temp_name(path), kUserFileMode);
  if (!written)
    return std::unexpected("write " + path.string() + ": " + written.error().detail());
  return {};
}

}  // namespace quarvane::user_config
