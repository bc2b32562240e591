// The entry of quarvane-desktop, in start-up order: logging; AppState with
// the configuration, workspace identities, the pin set and the shared HTTP
// client (built by the core); the single-instance guard, through which a
// second start hands over and ends; the application context on a thread
// with an 8 MiB stack; GTK; the window host and the dispatcher; the window;
// the setup step (background token refresh, tray); then the GTK main loop
// until an exit request.
#ifndef QUARVANE_DESKTOP_APP_DESKTOP_APP_H_
#define QUARVANE_DESKTOP_APP_DESKTOP_APP_H_

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "desktop/shell/app_context.h"

namespace quarvane::desktop {

// Runs `build` on a fresh thread with an 8 MiB stack and waits for it.
// Error "unable to create thread with 8MiB stack" when no thread can be made.
std::expected<AppContext, std::string> build_context_on_big_stack(
    std::function<AppContext()> build);

struct DesktopAppOptions {
  // The window test's probe (see HostOptions): set only by the test build's
  // own entry, never by the program's, so no environment of a user's
  // session can switch it on.
  std::optional<std::string> probe_file;
  // The page script the probe runs once the sign-in screen is painted, in
  // place of its own checks (see HostOptions).
  std::optional<std::string> probe_flow;
  // Where the server-update check reads the published release; the
  // maker's address when unset. The probe points it at the machine itself.
  std::optional<std::string> server_manifest_url;
  // The probe reports only once this many page downloads have ended.
  int probe_downloads = 0;
  // When whoever started the process launched it, so the start's steps
  // count from there; the entry's own moment when unset.
  std::optional<std::chrono::steady_clock::time_point> launched;
};

// The whole program; returns the process's exit status.
int run_desktop_app(int argc, char** argv, DesktopAppOptions options = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_APP_DESKTOP_APP_H_
