// check_server_update: whether the maker has published a newer server than
// the one the session talks to. It asks the server for its version (no
// token, any status), then reads the published release manifest from the
// download host over a public client of its own; a manifest that cannot be
// had does not fail the check but is logged and marked in the answer.
//
// Written by hand: two requests, one of them to another host, and no
// envelope.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_UPDATE_CHECK_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_UPDATE_CHECK_H_

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/net/http_client.h"

namespace quarvane::desktop {

// The published server release manifest, on the host the desktop's own
// updates come from.
inline constexpr std::string_view kServerManifestUrl =
    "https://downloads.quarvane.com/downloads/server/manifest.json";

// Where the manifest is read from, and how (one client per check, never
// reused). Whatever the settings, the manifest and every redirect on the way
// to it are fetched over https only. Tests point the address at a server of
// their own and name its authority, or check its certificate otherwise.
struct ServerManifestSource {
  std::string url = std::string(kServerManifestUrl);
  // The authorities (PEM) trusted for the manifest's host; unset: the system's.
  std::optional<std::filesystem::path> ca_file;
  // The client's settings; unset: public_client_settings().
  std::optional<HttpClientSettings> client_settings;
};

// A version as the check compares them: three numbers, then the
// pre-release ("beta.4", "rc1"; empty for a release), which ranks below
// the release of the same numbers.
struct ServerVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;

  bool operator==(const ServerVersion&) const = default;
};
// Semantic-versioning precedence; build metadata plays no part.
std::strong_ordering compare_versions(const ServerVersion& a, const ServerVersion& b);

// Never fails. A leading "v" or "V" is skipped; each of the three parts
// (split at ".") is its leading decimal digits after blanks and an optional
// "+", 0 when there are none or they exceed 64 bits; "-", or letters right
// after the third number, start the pre-release; "+" after the third
// number starts build metadata, ignored.
ServerVersion parse_version(std::string_view text);

void register_server_update_check(CommandTable& table, ServerManifestSource source = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_UPDATE_CHECK_H_
