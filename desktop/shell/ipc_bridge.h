// The bridge between the page and the native side: one script-message
// channel, "quarvane", and the page's half of it, a script injected into the
// top frame only that offers window.__QUARVANE_IPC__ (invoke, subscribe)
// and carries a secret drawn for this run.
//
// A message is accepted only with that secret and while the view shows the
// program's own origin. Program commands go to the dispatcher; framework
// commands ("plugin:...") pass the access list first and go to the
// framework commands. Each call is answered once, on the GTK main loop,
// whatever thread answers it. Events reach the page on the main loop too,
// those of one frame in one evaluation; a reply goes after every event
// emitted before it.
//
// Runs on the GTK main thread, except emit() and main_loop(), which any
// thread may call.
#ifndef QUARVANE_DESKTOP_SHELL_IPC_BRIDGE_H_
#define QUARVANE_DESKTOP_SHELL_IPC_BRIDGE_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/core/event_batch.h"
#include "desktop/core/events.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/shell/framework_commands.h"
#include "desktop/shell/start_timeline.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace quarvane::desktop {

class IpcBridge {
 public:
  // `window_label` names the window to the access list; `framework` must
  // outlive the bridge. The page's first call is marked on `timeline`.
  IpcBridge(std::string_view window_label, FrameworkCommands& framework,
            std::shared_ptr<StartTimeline> timeline);
  // Replies and events still queued for the main loop are dropped.
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  // Set once, before the page can call.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  // Registers the channel on `content` and injects the page's half of the
  // bridge; then attach() the view built over `content`.
  void install(WebKitUserContentManager* content);
  void attach(WebKitWebView* view) { view_ = view; }

  // Delivers an event to the page on the main loop, with the others of its
  // frame; from any thread. Fails only for an invalid event name.
  EmitResult emit(std::string_view event, std::string payload_json);

  // Posts work to the main loop while the bridge lives (see
  // FrameworkHost::MainLoopPost).
  FrameworkHost::MainLoopPost main_loop() const;

 private:
  struct PendingReply;
  static void on_script_message(void* manager, void* value, void* reply, void* self);

  void handle_message(const std::string& json, std::shared_ptr<PendingReply> reply);
  // A handle that answers `reply` on the main loop, from whatever thread.
  ReplyHandle reply_handle(std::shared_ptr<PendingReply> reply);
  void answer(const std::shared_ptr<PendingReply>& reply, IpcReply value);
  // Arms the delivery of the events queued from now on, a frame later.
  void arm_delivery();
  // Hands the oldest queued events to the page in one script; true while
  // more are left.
  bool deliver_events();
  bool shows_app_origin() const;

  std::string window_label_;
  FrameworkCommands& framework_;
  std::string token_;
  std::shared_ptr<StartTimeline> timeline_;
  Dispatcher* dispatcher_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<EventBatch> events_ = std::make_unique<EventBatch>();
  // Work posted to the loop holds a reference to this flag, so work queued
  // while the bridge goes away is dropped.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_IPC_BRIDGE_H_
