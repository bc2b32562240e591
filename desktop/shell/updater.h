// The self-updater: reads the release manifest, offers a release newer than
// this program, and installs a downloaded release only after its minisign
// signature has verified against the program's built-in public key.
//
// Manifest: {"version": "1.7.0", "pub_date": "...", "notes": "...",
//   "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#ifndef QUARVANE_DESKTOP_SHELL_UPDATER_H_
#define QUARVANE_DESKTOP_SHELL_UPDATER_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
std::expected<std::optional<UpdateOffer>, std::string> parse_update_manifest(
    std::string_view manifest, std::string_view current_version);

// What a download reports while it runs, on the downloading thread. Either
// function may be empty.
struct DownloadObserver {
  // Once per successful reply, before its first piece: the body's length
  // when the server announced one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For each piece of the body as it arrives: its length in bytes.
  std::function<void(std::size_t chunk_length)> progress;
};

struct FetchOptions {
  std::chrono::milliseconds timeout{30000};
  const DownloadObserver* observer = nullptr;
  // PEM certificates trusted in place of the system's store. Empty (the
  // system's store) everywhere but in tests against a loopback server.
  std::string trusted_pem;
};

// Fetches `url` (https only, redirects too). A reply outside 2xx fails with
// "HTTP status N" and reports nothing to the observer.
std::expected<std::string, std::string> fetch_https(const std::string& url,
                                                    const FetchOptions& options);
std::expected<std::string, std::string> fetch_https(const std::string& url,
                                                    std::chrono::milliseconds timeout);

// The messages of the install's progress channel, as the page receives them:
// {"event":"Started","data":{"contentLength":N or null}},
// {"event":"Progress","data":{"chunkLength":N}} and {"event":"Finished"}.
std::string download_started_message(std::optional<std::uint64_t> content_length);
std::string download_progress_message(std::size_t chunk_length);
std::string download_finished_message();

// Verifies `package` against `signature` and `public_key`, then replaces
// `target` with it atomically (mode 0755). A package that fails the check
// leaves `target` untouched.
std::expected<void, std::string> install_update(std::string_view package,
                                                std::string_view signature,
                                                std::string_view public_key,
                                                const std::filesystem::path& target);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_UPDATER_H_
