// The framework commands ("plugin:" + plugin + "|" + command) that this
// shell provides: the application's identity, the page's own events, a few
// window queries, exit and restart, opening an address, the native dialogs
// and the updater. One table lists them, one row each; a name the access
// list allows but no row provides is answered "Command {} not found".
//
// The commands reach the window only through FrameworkHost, so they run
// against a fake host in tests. The access check happens before: run()
// trusts that the call may run.
//
// Everything here runs on the GTK main thread. The updater's work runs on a
// thread of its own and comes back through FrameworkHost::main_loop().
#ifndef QUARVANE_DESKTOP_SHELL_FRAMEWORK_COMMANDS_H_
#define QUARVANE_DESKTOP_SHELL_FRAMEWORK_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/events.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/bridge_json.h"
#include "desktop/shell/native_dialogs.h"
#include "desktop/shell/updater.h"

namespace quarvane::desktop {

// What the framework commands need of the window they serve.
class FrameworkHost {
 public:
  using Task = std::move_only_function<void()>;
  // Callable from any thread at any time, even after the host is gone:
  // runs the task on the main loop while the host lives, drops it after.
  // Tasks posted from one thread run in the order posted.
  using MainLoopPost = std::function<void(Task)>;

  virtual ~FrameworkHost() = default;

  virtual std::string window_title() const = 0;
  virtual bool window_visible() const = 0;
  virtual bool window_focused() const = 0;
  // Ends the main loop with `code`; `restart` runs the program afresh after.
  virtual void request_exit(int code, bool restart) = 0;
  // An event to the page, as EventSink::emit.
  virtual EmitResult emit(std::string_view event, std::string payload_json) = 0;
  virtual void open_file_dialog(const FileDialogRequest& request, FileDialogDone done) = 0;
  virtual void show_message_dialog(const MessageDialogRequest& request, MessageDialogDone done) = 0;
  virtual MainLoopPost main_loop() = 0;
};

class FrameworkCommands {
 public:
  // `host` and `context` must outlive the commands.
  FrameworkCommands(FrameworkHost& host, const AppContext& context);
  FrameworkCommands(const FrameworkCommands&) = delete;
  FrameworkCommands& operator=(const FrameworkCommands&) = delete;

  // Runs `command` with `args` and answers through `reply`, at once or
  // later on the main loop.
  void run(std::string_view command, const IpcJson& args, ReplyHandle reply);

  // The names the table provides, in table order.
  static std::vector<std::string_view> names();

  // What the commands keep between calls.
  struct State {
    std::int64_t next_listener_id = 1;
    // The updates "plugin:updater|check" offered, by the resource id the
    // page names to install one.
    std::uint32_t next_rid = 1;
    std::map<std::uint32_t, UpdateOffer> offers;
  };

 private:
  FrameworkHost& host_;
  const AppContext& context_;
  State state_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_FRAMEWORK_COMMANDS_H_
