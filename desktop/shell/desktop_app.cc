#include "desktop/shell/desktop_app.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "common/log.h"
#include "desktop/auth/background_refresh.h"
#include "desktop/core/startup.h"
#include "desktop/shell/log_sink.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/tray.h"
#include "desktop/shell/webview_host.h"

namespace quarvane::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::function<AppContext()> build;
  std::optional<AppContext> result;
};

}  // namespace

std::expected<AppContext, std::string> build_context_on_big_stack(
    std::function<AppContext()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* data) -> void* {
            auto* j = static_cast<ContextJob*>(data);
            j->result.emplace(j->build());
            return nullptr;
          },
          &job) != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result)
    return std::unexpected("failed to create the generated context");
  return std::move(*job.result);
}

int run_desktop_app(int argc, char** argv, DesktopAppOptions options) {
  auto process_start = std::chrono::steady_clock::now();

  // 1. Logging.
  if (!install_desktop_logging()) {
    std::fprintf(stderr, "Unable to install global subscriber\n");
    return 1;
  }

  // 2 to 7. Configuration, workspace identities, pin set, server client, AppState.
  SharedAppState state = build_app_state(StartupOptions{});

  // 8. Plugins; the single-instance guard first: a second start hands over.
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  SingleInstance instance = SingleInstance::acquire(kAppIdentifier, args, cwd);
  if (instance.role() == SingleInstance::Role::kSecondary)
    return 0;
  if (instance.role() == SingleInstance::Role::kUnavailable) {
    log::warn("quarvane_desktop", "single-instance guard unavailable; running without it");
  }

  // 11. The application context, on its own thread.
  auto context =
      build_context_on_big_stack([] { return build_app_context(embedded_asset_table()); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }

  // 12. The shell. Named before GTK starts: the window class, the session's
  // application id and the webview's data folder follow the identifier,
  // whatever the program file is called.
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running quarvane application: cannot open the display\n");
    return 1;
  }
  HostOptions host_options;
  host_options.process_start = process_start;
  host_options.probe_file = std::move(options.probe_file);
  auto host = std::make_shared<WebviewHost>(*context, host_options);
  {
    // 9 and 10. Managed state, dispatcher, window handlers.
    Runtime runtime;
    // The host outlives the runtime's tasks: the sink only forwards to it.
    struct ForwardingSink final : EventSink {
      std::shared_ptr<WebviewHost> host;
      EmitResult emit(std::string_view event, std::string payload) override {
        return host->emit(event, std::move(payload));
      }
    };
    auto sink = std::make_shared<ForwardingSink>();
    sink->host = host;
    Dispatcher dispatcher(build_command_table(), CommandContext{state, sink, &runtime});
    host->set_dispatcher(&dispatcher);
    instance.listen([host](std::string) { host->show_main(true); });

    // 13. The window, then the setup step: the background token refresh,
    // then the tray.
    if (!host->create_main_window()) {
      std::fprintf(stderr, "error while running quarvane application: cannot create the window\n");
      return 1;
    }
    start_background_token_refresh(dispatcher.context());
    TrayActions actions{[host] { host->show_main(false); },
                        [host](int code) {
                          host->request_exit(code, false);
                        }};
    if (auto tray = Tray::create(context->icon_rgba, actions); !tray) {
      std::fprintf(stderr, "Failed to setup app: %s\n", tray.error().c_str());
      return 1;
    }
    gtk_main();
    // 14. Exit. Commands may still be running (a request can take minutes):
    // the process ends now with the requested code, as "quit" promises.
    // Every file they write is replaced atomically, so none is left torn.
    std::fflush(nullptr);
    if (host->restart_requested()) {
      // The socket closes on exec; the new process finds it stale and takes it.
      execv("/proc/self/exe", argv);
      std::fprintf(stderr, "restart failed\n");
      std::_Exit(1);
    }
    std::_Exit(host->exit_code());
  }
}

}  // namespace quarvane::desktop
