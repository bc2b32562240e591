#include "desktop/app/desktop_app.h"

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
#include "desktop/app/startup.h"
#include "desktop/auth/background_refresh.h"
#include "desktop/local_api/local_api_endpoint.h"
#include "desktop/shell/log_sink.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/start_timeline.h"
#include "desktop/shell/tray.h"
#include "desktop/shell/webview_host.h"

namespace quarvane::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kGdkGlVariable = "GDK_GL";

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

namespace {

// A second start hands its arguments over to the running instance and ends;
// nothing then. Without a usable guard the program runs alone.
std::optional<SingleInstance> claim_single_instance(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  SingleInstance instance = SingleInstance::acquire(kAppIdentifier, args, cwd);
  if (instance.role() == SingleInstance::Role::kSecondary)
    return std::nullopt;
  if (instance.role() == SingleInstance::Role::kUnavailable) {
    log::warn("quarvane_desktop", "single-instance guard unavailable; running without it");
  }
  return instance;
}

// GDK's own GL stays off, here and in the web process: the window paints its
// page on the CPU and draws nothing with GL, yet GDK would load the GL driver
// as it starts only to pick a visual, which where the rasterizer is software
// means loading LLVM. The web process runs GTK too and inherits the variable
// as it is launched with the window. It is set only while GTK starts and the
// window is made, then cleared again, so nothing else the program starts
// inherits it; one the user set is left alone.
class GdkGlOff {
 public:
  GdkGlOff() : ours_(g_getenv(kGdkGlVariable) == nullptr) {
    if (ours_)
      g_setenv(kGdkGlVariable, "disable", TRUE);
  }
  ~GdkGlOff() {
    if (ours_)
      g_unsetenv(kGdkGlVariable);
  }
  GdkGlOff(const GdkGlOff&) = delete;
  GdkGlOff& operator=(const GdkGlOff&) = delete;

 private:
  bool ours_;
};

// Named before GTK starts: the window class, the session's application id
// and the webview's data folder follow the identifier, whatever the program
// file is called.
bool start_gtk(int& argc, char**& argv) {
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  return gtk_init_check(&argc, &argv);
}

// The commands' events go to the window. The host outlives the runtime's
// tasks: the sink only forwards to it.
struct ForwardingSink final : EventSink {
  explicit ForwardingSink(std::shared_ptr<WebviewHost> to) : host(std::move(to)) {}
  EmitResult emit(std::string_view event, std::string payload) override {
    return host->emit(event, std::move(payload));
  }
  std::shared_ptr<WebviewHost> host;
};

// Once the window exists: the background token refresh, the loopback
// endpoint, then the tray.
std::expected<void, std::string> run_setup(const Dispatcher& dispatcher,
                                           const std::shared_ptr<WebviewHost>& host,
                                           const AppContext& context, LocalApiEndpoint& local_api,
                                           Runtime& runtime) {
  start_background_token_refresh(dispatcher.context());
  local_api.start(dispatcher.context().state, runtime);
  TrayActions actions{[host] { host->show_main(false); },
                      [host](int code) {
                        host->request_exit(code, false);
                      }};
  if (auto tray = Tray::create(context.icon_rgba, actions); !tray)
    return std::unexpected(tray.error());
  return {};
}

// Commands may still be running (a request can take minutes): the process
// ends now with the requested code, as "quit" promises. Every file they
// write is replaced atomically, so none is left torn.
[[noreturn]] void exit_as_requested(const WebviewHost& host, LocalApiEndpoint& local_api,
                                    char** argv) {
  // The plugin must not send its token to whatever takes the port next.
  local_api.stop();
  std::fflush(nullptr);
  if (host.restart_requested()) {
    // The socket closes on exec; the new process finds it stale and takes it.
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "restart failed\n");
    std::_Exit(1);
  }
  std::_Exit(host.exit_code());
}

}  // namespace

int run_desktop_app(int argc, char** argv, DesktopAppOptions options) {
  auto timeline =
      std::make_shared<StartTimeline>(options.launched.value_or(std::chrono::steady_clock::now()));
  timeline->mark("main");
  if (!install_desktop_logging()) {
    std::fprintf(stderr, "Unable to install global subscriber\n");
    return 1;
  }
  std::optional<SingleInstance> instance = claim_single_instance(argc, argv);
  if (!instance)
    return 0;

  auto context =
      build_context_on_big_stack([] { return build_app_context(embedded_asset_table()); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  timeline->mark("context_built");

  std::optional<GdkGlOff> gl_off(std::in_place);
  if (!start_gtk(argc, argv)) {
    std::fprintf(stderr, "error while running quarvane application: cannot open the display\n");
    return 1;
  }
  timeline->mark("gtk_ready");
  HostOptions host_options;
  host_options.timeline = timeline;
  host_options.probe_file = std::move(options.probe_file);
  host_options.probe_flow = std::move(options.probe_flow);
  host_options.probe_downloads = options.probe_downloads;
  ServerManifestSource manifest;
  if (options.server_manifest_url)
    manifest.url = *options.server_manifest_url;
  auto host = std::make_shared<WebviewHost>(*context, host_options);
  // The window first: its web process starts and loads the page while the
  // core is built. The page's first call waits for the main loop, which
  // runs only once the dispatcher is in place.
  if (!host->create_main_window()) {
    std::fprintf(stderr, "error while running quarvane application: cannot create the window\n");
    return 1;
  }
  gl_off.reset();
  timeline->mark("window_created");
  // Configuration, workspace identities, the pin set, the server client.
  SharedAppState state = build_app_state(StartupOptions{});
  Runtime runtime;
  LocalApiEndpoint local_api;
  AuthServices services = make_system_auth_services();
  services.accounts_changed = local_api.accounts_hook();
  Dispatcher dispatcher(
      build_command_table(PluginUpdaterSettings::built_in(), manifest),
      CommandContext{state, std::make_shared<ForwardingSink>(host), &runtime, services});
  host->set_dispatcher(&dispatcher);
  instance->listen([host](std::string) { host->show_main(true); });

  if (auto setup = run_setup(dispatcher, host, *context, local_api, runtime); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    return 1;
  }
  timeline->mark("core_ready");
  gtk_main();
  exit_as_requested(*host, local_api, argv);
}

}  // namespace quarvane::desktop
