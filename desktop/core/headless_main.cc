// quarvane-desktop-headless: the desktop core behind JSON lines on standard
// input and output (see desktop/core/headless_host.h). For tests and tools;
// the shipped program is the windowed one.
//
//   quarvane-desktop-headless [--config-dir DIR] [--no-server-client]
//   quarvane-desktop-headless --list-commands   (the command names, one a line)
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "desktop/core/headless_host.h"
#include "desktop/core/startup.h"

namespace {

// Warnings and errors to standard error, so standard output carries only
// the JSON lines.
class StderrSink final : public quarvane::log::Sink {
 public:
  bool enabled(quarvane::log::Level level, std::string_view) const override {
    return level <= quarvane::log::Level::kWarn;
  }
  void write(const quarvane::log::Record& r) override {
    std::string line = std::string(quarvane::log::level_name(r.level)) + " " +
                       std::string(r.target) + ": " + std::string(r.message);
    for (const auto& f : r.fields)
      line += " " + std::string(f.name) + "=" + f.value;
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvane::desktop;
  quarvane::log::install_sink(std::make_unique<StderrSink>());
  StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--config-dir" && i + 1 < argc) {
      options.config_folder = argv[++i];
    } else if (a == "--list-commands") {
      for (const auto& name : build_command_table().names())
        std::printf("%s\n", name.c_str());
      return 0;
    } else if (a == "--no-server-client") {
      options.build_server_client = false;
    } else {
      std::fprintf(stderr,
                   "usage: quarvane-desktop-headless [--config-dir DIR] [--no-server-client]\n");
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  Runtime runtime;
  run_headless(std::cin, std::cout, build_command_table(), build_app_state(options), runtime);
  return 0;
}
