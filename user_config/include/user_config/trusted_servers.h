// The trust store file trusted_servers.toml of the user configuration folder,
// which both programs read and write: one table `pinned_fingerprints` mapping
// each host key to its certificate fingerprint.
//
//   [pinned_fingerprints]
//   "vc.example.com" = "ab:cd:...:ef"
//
// The whole file is rewritten from a map at each save, atomically, so an
// interrupted save leaves the old file. When to load, what to merge and what
// to do with a file that does not parse are each program's own rules.
#ifndef QUARVANE_USER_CONFIG_TRUSTED_SERVERS_H_
#define QUARVANE_USER_CONFIG_TRUSTED_SERVERS_H_

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "user_config/pin_store.h"

namespace quarvane::user_config {

// Why a text is not a trust store. Each program words it its own way.
struct TrustStoreParseError {
  enum class Kind {
    kSyntax,      // not TOML; `detail` is the parser's description
    kNoTable,     // no `pinned_fingerprints` key
    kNotATable,   // `pinned_fingerprints` holds another kind of value
    kNotAString,  // a pin that is not text; `detail` is its host
  };
  Kind kind;
  std::string detail;

  bool operator==(const TrustStoreParseError&) const = default;
};

std::expected<PinMap, TrustStoreParseError> parse_trusted_servers(std::string_view text);

// The file's text for `pins`: the table header and one line per host, in
// basic (double-quoted) strings.
std::string trusted_servers_toml(const PinMap& pins);

// Writes `pins` to `path`, creating its folder. Errors: "create config dir
// {}: {}", "toml serialise: {}", "write {}: {}".
std::expected<void, std::string> write_trusted_servers(const std::filesystem::path& path,
                                                       const PinMap& pins);

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_TRUSTED_SERVERS_H_
