// The window layer on Linux: one GTK window "main" holding a WebKitGTK view
// that loads the interface from the asset table under "quarvane://localhost"
// and talks to the native side through one script-message channel.
//
// The bridge script is injected into the top frame only and carries a
// per-run secret; a message is accepted only with that secret and while the
// main frame shows the program's own origin. Program commands go to the
// dispatcher; framework commands ("plugin:...") pass the access list first
// and are answered here. Replies and events are delivered on the GTK main
// loop whatever thread produced them.
//
// Everything here runs on the GTK main thread, except emit(), which any
// thread may call.
#ifndef QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_
#define QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/core/events.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/updater.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quarvane::desktop {

struct HostOptions {
  // When set, the window writes what the page shows (title, round trip,
  // policy check) as JSON to this file, saves a screenshot beside it and
  // exits through the process command: the real-window test's probe.
  std::optional<std::string> probe_file;
  std::chrono::steady_clock::time_point process_start;
};

class WebviewHost final : public EventSink {
 public:
  WebviewHost(const AppContext& context, HostOptions options);
  ~WebviewHost() override;

  // The dispatcher is set once, before the window is created.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  void set_runtime(Runtime* runtime) { runtime_ = runtime; }

  // Creates "main" and loads the document. False when GTK cannot.
  bool create_main_window();

  // The window handlers: show (and, from a second launch, restore) and focus.
  void show_main(bool unminimize);
  // Ends the main loop with `code`; `restart` execs the program afresh after.
  void request_exit(int code, bool restart = false);
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  EmitResult emit(std::string_view event, std::string payload_json) override;

 private:
  struct PendingReply;
  static void on_script_message(void* manager, void* value, void* reply, void* self);
  static int on_decide_policy(void* view, void* decision, int type, void* self);
  static void on_load_changed(void* view, int event, void* self);

  void handle_message(const std::string& json, std::shared_ptr<PendingReply> reply);
  void answer(const std::shared_ptr<PendingReply>& reply, IpcReply value);
  // A framework command; answers through `reply`.
  void run_framework_command(const std::string& command, const IpcJson& args,
                             std::shared_ptr<PendingReply> reply);
  void deliver_event(const std::string& event, const std::string& payload_json);
  // From any thread: delivers the event on the main loop unless the host is
  // gone by then. Touches nothing of the host before that.
  static void post_event(WebviewHost* host, std::weak_ptr<std::atomic<bool>> alive,
                         std::string event, std::string payload_json);
  bool shows_app_origin() const;
  void start_probe();

  const AppContext& context_;
  HostOptions options_;
  std::string token_;
  Dispatcher* dispatcher_ = nullptr;
  Runtime* runtime_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool restart_ = false;
  std::int64_t next_listener_id_ = 1;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, UpdateOffer> offers_;
  // emit() posts to the loop with a reference to this flag, so an event
  // queued while the host goes away is dropped.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  bool probe_started_ = false;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_WEBVIEW_HOST_H_
