// The window layer on Linux: one GTK window "main" holding a WebKitGTK view
// that loads the interface from the asset table under "quarvane://localhost"
// and may navigate nowhere else. The page reaches the native side through
// the bridge (ipc_bridge.h); the framework commands (framework_commands.h)
// reach the window through this host.
//
// Closing the window hides it: the program lives on in the tray.
//
// Everything here runs on the GTK main thread, except emit(), which any
// thread may call.
#ifndef QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_
#define QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/core/events.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/framework_commands.h"
#include "desktop/shell/ipc_bridge.h"
#include "desktop/shell/start_timeline.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quarvane::desktop {

struct HostOptions {
  // When set, the window writes what the page shows (title, round trip,
  // policy check) as JSON to this file, saves a screenshot beside it and
  // exits through the process command: the real-window test's probe.
  std::optional<std::string> probe_file;
  // The body of an async page function the probe runs instead of its own
  // checks, once the sign-in screen is painted (a flow the test drives
  // through the page); what it returns is the report.
  std::optional<std::string> probe_flow;
  // The probe's report waits until this many page downloads have ended, so
  // the test finds the saved file complete.
  int probe_downloads = 0;
  // The start's steps: the window adds its own (the web process launched,
  // the document and its assets served, the page's first call, the load's
  // stages) and the probe reports them with the page's.
  std::shared_ptr<StartTimeline> timeline = std::make_shared<StartTimeline>();
};

class WebviewHost final : public EventSink, public FrameworkHost {
 public:
  WebviewHost(const AppContext& context, HostOptions options);

  // The dispatcher is set once, before the window is created.
  void set_dispatcher(Dispatcher* dispatcher) { bridge_.set_dispatcher(dispatcher); }

  // Creates "main" and loads the document. False when GTK cannot.
  bool create_main_window();

  // The window handlers: show (and, from a second launch, restore) and focus.
  void show_main(bool unminimize);
  void request_exit(int code, bool restart) override;
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  EmitResult emit(std::string_view event, std::string payload_json) override;

  std::string window_title() const override;
  bool window_visible() const override;
  bool window_focused() const override;
  void open_file_dialog(const FileDialogRequest& request, FileDialogDone done) override;
  void show_message_dialog(const MessageDialogRequest& request, MessageDialogDone done) override;
  MainLoopPost main_loop() override { return bridge_.main_loop(); }

  // A download of the page's has been saved or has failed.
  void page_download_ended();

 private:
  static void on_asset_request(void* request, void* self);
  static int on_decide_policy(void* view, void* decision, int type, void* self);
  static void on_load_changed(void* view, int event, void* self);
  void start_probe();
  // Runs the body of an async page function; `done` gets its result as
  // JSON (or {"error": ...}) on the main loop.
  void run_page_function(const char* body, std::function<void(IpcJson)> done);
  void finish_probe(IpcJson report);

  const AppContext& context_;
  HostOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool restart_ = false;
  bool probe_started_ = false;
  int downloads_ended_ = 0;
  std::optional<IpcJson> held_report_;
  FrameworkCommands framework_;
  // Last, so that it goes first: nothing queued for the loop reaches the
  // rest of the host once it is going.
  IpcBridge bridge_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_
