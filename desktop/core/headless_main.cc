// quarvane-desktop-headless: the desktop core behind JSON lines on standard
// input and output (see desktop/core/headless_host.h). For tests and tools;
// the shipped program is the windowed one.
//
//   quarvane-desktop-headless [--config-dir DIR] [--no-server-client]
#include <cstdio>
#include <iostream>
#include <string_view>

#include "desktop/core/headless_host.h"
#include "desktop/core/startup.h"

int main(int argc, char** argv) {
  using namespace quarvane::desktop;
  StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--config-dir" && i + 1 < argc) {
      options.config_folder = argv[++i];
    } else if (a == "--no-server-client") {
      options.build_server_client = false;
    } else {
      std::fprintf(stderr, "usage: quarvane-desktop-headless [--config-dir DIR] [--no-server-client]\n");
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  Runtime runtime;
  run_headless(std::cin, std::cout, build_command_table(), build_app_state(options), runtime);
  return 0;
}
