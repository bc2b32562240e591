// quarvane-desktop-probe: the desktop program for the real-window test and
// the start-up benchmark. QUARVANE_DESKTOP_PROBE=<file> makes the window
// report what its page shows to <file>, save a screenshot beside it and
// quit. Built beside the program, never shipped: the program itself does
// not read that variable.
#include <cstdlib>
#include <utility>

#include "desktop/shell/desktop_app.h"

int main(int argc, char** argv) {
  quarvane::desktop::DesktopAppOptions options;
  if (const char* probe = std::getenv("QUARVANE_DESKTOP_PROBE");
      probe != nullptr && *probe != '\0') {
    options.probe_file = probe;
  }
  return quarvane::desktop::run_desktop_app(argc, argv, std::move(options));
}
