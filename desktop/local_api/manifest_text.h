// The text of "local-api.toml", the file through which the editor plugin
// finds the loopback endpoint: its port, its token, the program's version
// and the accounts signed in. Keys in this order:
//
//   port = 51234
//   token = "<64 lower-case hex digits>"
//   desktop_version = "1.6.86"
//   accounts = []                 (or one [[accounts]] table per account:
//                                  key, username, user_id, server_url)
#ifndef QUARVANE_DESKTOP_LOCAL_API_MANIFEST_TEXT_H_
#define QUARVANE_DESKTOP_LOCAL_API_MANIFEST_TEXT_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::desktop {

inline constexpr std::string_view kLocalApiManifestFile = "local-api.toml";

struct LocalApiAccount {
  std::string key;  // the session map's key; the plugin sends it back
  std::string username;
  std::int64_t user_id = 0;
  std::string server_url;  // as the session holds it

  bool operator==(const LocalApiAccount&) const = default;
};

struct LocalApiManifestContent {
  std::uint16_t port = 0;
  std::string token;
  std::string desktop_version;
  std::vector<LocalApiAccount> accounts;

  bool operator==(const LocalApiManifestContent&) const = default;
};

// A user id as the manifest carries it: an optional sign and ASCII digits
// that fit a signed 64-bit integer; 0 for any other text.
std::int64_t manifest_user_id(std::string_view id);

std::string local_api_manifest_toml(const LocalApiManifestContent& content);

// The content of a manifest's text, or why it is not one. The desktop reads
// it back only to tell whether the file still holds its own token.
std::expected<LocalApiManifestContent, std::string> parse_local_api_manifest(std::string_view text);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_MANIFEST_TEXT_H_
