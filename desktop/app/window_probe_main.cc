// quarvane-desktop-probe: the desktop program for the real-window test and
// the start-up benchmark. QUARVANE_DESKTOP_PROBE=<file> makes the window
// report what its page shows to <file>, save a screenshot beside it and
// quit; QUARVANE_DESKTOP_PROBE_FLOW=<script> has the report come from that
// page script instead, run once the sign-in screen is painted (a flow the
// test drives through the page). Built beside the program, never shipped:
// QUARVANE_DESKTOP_PROBE_SERVER_MANIFEST=<https address> replaces where the
// server-update check reads the published release, and
// QUARVANE_DESKTOP_PROBE_DOWNLOADS=<n> holds the report until the page's
// first n downloads have ended; QUARVANE_DESKTOP_PROBE_LAUNCHED_NS=<n>, the
// monotonic clock's reading when the benchmark launched the process, has the
// start's steps count from there. The program itself reads none of these.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "desktop/app/desktop_app.h"

int main(int argc, char** argv) {
  quarvane::desktop::DesktopAppOptions options;
  if (const char* probe = std::getenv("QUARVANE_DESKTOP_PROBE");
      probe != nullptr && *probe != '\0') {
    options.probe_file = probe;
  }
  if (const char* flow = std::getenv("QUARVANE_DESKTOP_PROBE_FLOW");
      flow != nullptr && *flow != '\0') {
    std::ifstream in(flow);
    if (!in) {
      std::fprintf(stderr, "cannot read the probe flow %s\n", flow);
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    options.probe_flow = text.str();
  }
  if (const char* manifest = std::getenv("QUARVANE_DESKTOP_PROBE_SERVER_MANIFEST");
      manifest != nullptr && std::string_view(manifest).starts_with("https://")) {
    options.server_manifest_url = manifest;
  }
  if (const char* downloads = std::getenv("QUARVANE_DESKTOP_PROBE_DOWNLOADS"); downloads != nullptr)
    options.probe_downloads = std::atoi(downloads);
  if (const char* launched = std::getenv("QUARVANE_DESKTOP_PROBE_LAUNCHED_NS");
      launched != nullptr) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point at{std::chrono::nanoseconds(std::strtoll(launched, nullptr, 10))};
    // Only a launch a moment ago: anything else is no reading of this clock.
    if (at <= Clock::now() && Clock::now() - at < std::chrono::minutes(1))
      options.launched = at;
  }
  return quarvane::desktop::run_desktop_app(argc, argv, std::move(options));
}
