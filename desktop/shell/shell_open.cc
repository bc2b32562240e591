/*
 * Checks an address against the open pattern and, only on a match, has GIO start the default
 * program for it, returning a refusal or launch failure as text.
 */
#include "desktop/shell/shell_open.h"

#include <regex>

#include <gio/gio.h>

#include "desktop/shell/app_context.h"

namespace quarvane::desktop {

bool is_allowed_open_target(std::string_view target) {
  // Built once, on the first call. The search may match anywhere, so anchoring is up to the
  // pattern.
  static const std::regex kPattern{std::string(kShellOpenPattern)};
  return std::regex_search(target.begin(), target.end(), kPattern);
}

std::expected<void, std::string> shell_open(std::string_view target) {
  if (!is_allowed_open_target(target)) {
    return std::unexpected(
        "Scoped command argument at position 0 was found, but failed regex validation " +
        std::string(kShellOpenPattern));
  }
  GError* error = nullptr;
  // GIO needs a null-terminated string, which a string_view does not promise.
  std::string uri(target);
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "cannot open";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace quarvane::desktop
