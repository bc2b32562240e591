// quarvane-desktop-headless: the desktop core behind JSON lines on standard
// input and output (see desktop/core/headless_host.h). For tests and tools;
// the shipped program is the windowed one.
//
//   quarvane-desktop-headless [--config-dir DIR] [--no-server-client] [--local-api]
//                             [--plugin-endpoint URL] [--plugin-ca PEM]
//                             [--server-manifest URL] [--server-manifest-ca PEM]
//
// --plugin-endpoint and --plugin-ca replace the editor plugin's download
// endpoint (https only) and the authorities trusted there, for tests that
// serve it themselves. --server-manifest and --server-manifest-ca do the
// same for the published server release (https only, redirects included),
// so a test's update check never leaves the machine.
//
// --local-api also serves the editor plugin's loopback endpoint and writes
// its manifest in the configuration folder. Off by default: a headless run
// beside a running desktop must not take over the plugin's manifest.
//   quarvane-desktop-headless --list-commands   (the command names, one a line)
//   quarvane-desktop-headless --describe-commands
//     (each command's argument keys and shapes and its result's shape, as
//     JSON: what the web interface's command table is checked against)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/log.h"
#include "desktop/app/startup.h"
#include "desktop/core/headless_host.h"
#include "desktop/local_api/local_api_endpoint.h"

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

// A reply of megabytes (the listing of a large workspace) reaches a reader
// on a pipe in fewer wake-ups when the pipe holds more of it at a time. Where
// the system refuses, the pipe stays as it was.
void widen_output_pipe() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvane::desktop;
  quarvane::log::install_sink(std::make_unique<StderrSink>());
  StartupOptions options;
  bool serve_local_api = false;
  PluginUpdaterSettings plugin = PluginUpdaterSettings::built_in();
  ServerManifestSource manifest;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--config-dir" && i + 1 < argc) {
      options.config_folder = argv[++i];
    } else if (a == "--list-commands") {
      for (const auto& name : build_command_table().names())
        std::printf("%s\n", name.c_str());
      return 0;
    } else if (a == "--describe-commands") {
      std::printf("%s\n", build_command_table().describe().c_str());
      return 0;
    } else if (a == "--no-server-client") {
      options.build_server_client = false;
    } else if (a == "--local-api") {
      serve_local_api = true;
    } else if (a == "--plugin-endpoint" && i + 1 < argc &&
               std::string_view(argv[i + 1]).starts_with("https://")) {
      plugin.download_base = argv[++i];
    } else if (a == "--server-manifest" && i + 1 < argc &&
               std::string_view(argv[i + 1]).starts_with("https://")) {
      manifest.url = argv[++i];
    } else if (a == "--plugin-ca" && i + 1 < argc) {
      plugin.ca_file = argv[++i];
    } else if (a == "--server-manifest-ca" && i + 1 < argc) {
      manifest.ca_file = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: quarvane-desktop-headless [--config-dir DIR] [--no-server-client] "
                   "[--local-api] [--plugin-endpoint https://HOST] [--plugin-ca PEM] "
                   "[--server-manifest https://HOST/PATH] [--server-manifest-ca PEM]\n");
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  widen_output_pipe();
  Runtime runtime;
  SharedAppState state = build_app_state(options);
  AuthServices services;
  std::optional<LocalApiEndpoint> local_api;
  if (serve_local_api) {
    local_api.emplace(options.config_folder);
    services = make_system_auth_services();
    services.accounts_changed = local_api->accounts_hook();
    local_api->start(state, runtime);
  }
  run_headless(std::cin, std::cout, build_command_table(plugin, manifest), state, runtime,
               std::move(services));
  if (local_api)
    local_api->stop();
  return 0;
}
