// The program's whole application configuration: identity, the one window,
// the content-security policy, plugin settings, the default icon and the
// embedded assets. Built once at start-up, immutable afterwards.
#ifndef QUARVANE_DESKTOP_SHELL_APP_CONTEXT_H_
#define QUARVANE_DESKTOP_SHELL_APP_CONTEXT_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/core/app_version.h"
#include "desktop/shell/asset_table.h"

namespace quarvane::desktop {

inline constexpr std::string_view kProductName = "Quarvane";
inline constexpr std::string_view kAppIdentifier = "com.quarvane.desktop";
inline constexpr std::string_view kPackageDescription = "Quarvane Desktop Client";
inline constexpr std::string_view kPackageAuthors = "Quarvane";
inline constexpr std::string_view kPackageName = "quarvane-desktop";
// The version of this window layer itself, answered by
// "plugin:app|shell_version"; it moves with the program.
inline constexpr std::string_view kShellVersion = kAppVersion;

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "blob:; "
    "connect-src 'self' https: http://localhost:* http://127.0.0.1:* http://ipc.localhost; "
    "font-src 'self' data:";

// The scheme the interface is served under: "quarvane://localhost/...".
inline constexpr std::string_view kAppScheme = "quarvane";
inline constexpr std::string_view kAppOrigin = "quarvane://localhost";

// Targets "plugin:shell|open" accepts.
inline constexpr std::string_view kShellOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The update feed and the key every update must be signed with (Base64 of
// a two-line minisign public-key file).
inline constexpr std::string_view kUpdaterEndpoint =
    "https://downloads.quarvane.com/downloads/client/latest.json";
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREMxRkM5RDQ1OTc1M0RFRApSV1R0UFhWWjFNa2YzRX"
    "E5Vk42NnBvWmhW"
    "OVBrMjI0eFY2NHpLa0ZNQmZQM2hKZWJPY3NDUkY2Vgo=";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = kProductName;
  int width = 1200, height = 800;
  int min_width = 800, min_height = 600;
  bool resizable = true, visible = true, focus = true, decorations = true;
  bool drag_drop_enabled = false;
  bool zoom_hotkeys_enabled = false;
};

inline constexpr int kIconSize = 32;

struct AppContext {
  WindowConfig main_window;
  std::string_view csp = kContentSecurityPolicy;
  const AssetTable* assets = nullptr;
  // 32x32 RGBA, the window's and the tray's icon.
  std::vector<std::uint8_t> icon_rgba;
  std::string_view updater_endpoint = kUpdaterEndpoint;
  std::string_view updater_pubkey = kUpdaterPublicKey;
};

// The product icon: a rounded square, 4,096 bytes of RGBA.
std::vector<std::uint8_t> default_window_icon();

AppContext build_app_context(const AssetTable& assets);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_APP_CONTEXT_H_
