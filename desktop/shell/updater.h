// The self-updater: reads the release manifest, offers a release newer than
// this program, and installs a downloaded release only after its minisign
// signature has verified against the program's built-in public key.
//
// Manifest: {"version": "1.7.0", "pub_date": "...", "notes": "...",
//   "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#ifndef QUARVANE_DESKTOP_SHELL_UPDATER_H_
#define QUARVANE_DESKTOP_SHELL_UPDATER_H_

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::string date;  // pub_date, may be empty
  std::string body;  // notes, may be empty
  std::string url;
  std::string signature;
  std::string raw_json;
};

// Whether `offered` ("1.7.0", an optional leading "v") is a newer semantic
// version than `current`. An unreadable version is never newer.
bool is_newer_version(std::string_view offered, std::string_view current);

// Nothing when the manifest offers no newer release for this platform; an
// error when it cannot be read.
std::expected<std::optional<UpdateOffer>, std::string> parse_update_manifest(std::string_view manifest,
                                                                            std::string_view current_version);

// Fetches `url` (https only) within `timeout`.
std::expected<std::string, std::string> fetch_https(const std::string& url, std::chrono::milliseconds timeout);

// Verifies `package` against `signature` and `public_key`, then replaces
// `target` with it atomically (mode 0755). A package that fails the check
// leaves `target` untouched.
std::expected<void, std::string> install_update(std::string_view package, std::string_view signature,
                                                std::string_view public_key, const std::filesystem::path& target);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_UPDATER_H_
