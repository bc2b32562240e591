/*
 * Carries calls from the page's script to the native commands, and replies and events back. A call
 * arrives as JSON text, is checked for shape, secret, origin and repeated keys, and is then routed
 * by its name, while a shared PendingReply keeps the page's promise open. Queued events go out on
 * a timer or just ahead of a reply, whichever comes first. Work posted to the main loop holds a
 * weak reference to alive_ and tests it before touching the bridge.
 */
#include "desktop/shell/ipc_bridge.h"

#include <random>
#include <span>
#include <utility>

#include <webkit2/webkit2.h>

#include "common/hex.h"
#include "common/log.h"
#include "desktop/core/ipc_args.h"
#include "desktop/shell/access_list.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/event_delivery.h"
#include "desktop/shell/log_targets.h"

namespace quarvane::desktop {

namespace {

// The page script and the signal name below spell this name out as well, so a change must be made
// in each place.
constexpr const char* kChannel = "quarvane";
// One frame at 60 Hz: events emitted meanwhile reach the page together.
constexpr guint kFrameMs = 16;

// Keeps the low byte of each draw, 24 in all. Hex text has no quotes or backslashes, so
// bridge_script() can put it between quotes as it is.
std::string random_token() {
  std::random_device rd;
  std::string bytes(24, '\0');
  for (char& c : bytes)
    c = static_cast<char>(rd());
  return common::to_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The page's side of the bridge. Replies come back as {"ok":..,"body":..}
// text; events in batches through __QUARVANE_EVENTS__, which checks the
// same secret and hands each event on alone, in order.
std::string bridge_script(const std::string& token) {
  // Both globals are defined without `writable` or `configurable`, so page code cannot replace
  // them later. A refused call rejects invoke()'s promise with the body, and a subscriber that
  // throws is logged without stopping the others.
  return R"JS((() => {
  const token = ")JS" +
         token + R"JS(";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvane;
  if (!channel) return;
  const subscribers = new Set();
  const ipc = Object.freeze({
    invoke(cmd, args) {
      return channel.postMessage(JSON.stringify({ token, cmd, args: args ?? {} })).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.body;
        throw reply.body;
      });
    },
    subscribe(deliver) {
      subscribers.add(deliver);
      return () => subscribers.delete(deliver);
    },
  });
  Object.defineProperty(window, "__QUARVANE_IPC__", { value: ipc });
  Object.defineProperty(window, "__QUARVANE_EVENTS__", {
    value: (secret, events) => {
      if (secret !== token) return;
      for (const [event, payload] of events) {
        for (const deliver of subscribers) {
          try { deliver(event, payload); } catch (e) { console.error(e); }
        }
      }
    },
  });
})();)JS";
}

// Runs `task` on the main loop unless `alive` has gone false by then: at
// once on the loop's own thread, queued behind earlier posts from any other.
void post_to_main_loop(std::weak_ptr<std::atomic<bool>> alive, FrameworkHost::Task task) {
  struct Job {
    std::weak_ptr<std::atomic<bool>> alive;
    FrameworkHost::Task task;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        auto flag = job->alive.lock();
        // Checked on the same thread that destroys the bridge, so the flag cannot turn false
        // between this test and the task.
        if (flag && flag->load())
          job->task();
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(alive), std::move(task)},
      [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace

// One pending reply of the page, answered at most once on the main loop.
struct IpcBridge::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  // For the start's timeline: the first call of each command and its answer.
  std::string command;
  bool answered = false;
  // When the last holder lets go without an answer, the page's promise is rejected here instead of
  // waiting for ever. The references are released after that, since the call still needs the
  // reply.
  ~PendingReply() {
    if (!answered && reply != nullptr)
      webkit_script_message_reply_return_error_message(reply, "dropped");
    if (reply != nullptr)
      webkit_script_message_reply_unref(reply);
    if (js != nullptr)
      g_object_unref(js);
  }
};

IpcBridge::IpcBridge(std::string_view window_label, FrameworkCommands& framework,
                     std::shared_ptr<StartTimeline> timeline)
    : window_label_(window_label),
      framework_(framework),
      token_(random_token()),
      timeline_(std::move(timeline)) {}

IpcBridge::~IpcBridge() {
  // Clearing the flag is needed besides dropping the reference: a job that holds it locked at that
  // moment keeps the flag itself alive.
  alive_->store(false);
}

void IpcBridge::install(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quarvane",
                   G_CALLBACK(&IpcBridge::on_script_message), this);
  std::string script = bridge_script(token_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

bool IpcBridge::shows_app_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // The added slash ends the origin; without it a longer host name that begins with the same text
  // would pass too.
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

void IpcBridge::on_script_message(void*, void* value_ptr, void* reply_ptr, void* self_ptr) {
  auto* self = static_cast<IpcBridge*>(self_ptr);
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto pending = std::make_shared<PendingReply>();
  pending->reply =
      webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(reply_ptr));
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    self->answer(pending, IpcReply::rejected_text("invalid IPC message"));
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string json = text ? text : "";
  g_free(text);
  self->handle_message(json, std::move(pending));
}

void IpcBridge::handle_message(const std::string& json, std::shared_ptr<PendingReply> reply) {
  timeline_->mark("first page call");
  std::optional<IpcJson> message = parse_bridge_json(json);
  const IpcJson* cmd = message ? message->find("cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    answer(reply, IpcReply::rejected_text("invalid IPC message"));
    return;
  }
  // Only the bridge of our own top-level document knows the secret.
  const IpcJson* token = message->find("token");
  if (token == nullptr || !token->is_string() || *token->as_string() != token_ ||
      !shows_app_origin()) {
    log::warn(kWindowLogTarget, "IPC call from outside the application's own document refused");
    answer(reply,
           IpcReply::rejected_text("IPC is accepted only from the application's own content"));
    return;
  }
  std::string command = *cmd->as_string();
  timeline_->mark("call " + command);
  reply->command = command;
  if (std::optional<RepeatedKey> repeated = first_repeated_key(json)) {
    std::optional<std::string> refusal = repeated_arg_text(*repeated, command);
    answer(reply, IpcReply::rejected_text(refusal.value_or("invalid IPC message")));
    return;
  }
  const IpcJson* given = message->find("args");
  // Named rather than a temporary, because `args` refers to it or to a part of `message` without
  // copying. An explicit null is passed on as null, a missing member as an empty object.
  const IpcJson no_args = IpcJson::OrderedObject();
  const IpcJson& args = given != nullptr ? *given : no_args;
  if (is_framework_command(command)) {
    if (auto allowed = check_access(command, CallOrigin{window_label_, true}); !allowed) {
      answer(reply, IpcReply::rejected_text(allowed.error()));
      return;
    }
    // What `args` refers to ends with this function, so a command that answers later must not hold
    // on to it.
    framework_.run(command, args, reply_handle(std::move(reply)));
    return;
  }
  if (dispatcher_ == nullptr) {
    answer(reply, IpcReply::rejected_text("Command " + command + " not found"));
    return;
  }
  dispatcher_->dispatch(IpcCall{command, json::to_json(args), reply_handle(std::move(reply))});
}

ReplyHandle IpcBridge::reply_handle(std::shared_ptr<PendingReply> reply) {
  // The handle may outlive the bridge, so `this` is used just inside the posted task, which is
  // skipped once alive_ is false.
  return ReplyHandle([this, alive = std::weak_ptr(alive_), reply](IpcReply value) mutable {
    post_to_main_loop(alive, [this, reply = std::move(reply), value = std::move(value)]() mutable {
      answer(reply, std::move(value));
    });
  });
}

void IpcBridge::answer(const std::shared_ptr<PendingReply>& reply, IpcReply value) {
  if (reply->answered)
    return;
  // Set before anything is sent, so neither a second answer nor the destructor's "dropped" can
  // follow.
  reply->answered = true;
  // The events a command emitted before it answered reach the page first.
  while (deliver_events()) {
  }
  if (!reply->command.empty())
    timeline_->mark("answered " + reply->command);
  // The body is JSON already and goes in unescaped: ok with body 5 gives {"ok":true,"body":5}, and
  // an empty body becomes null to keep the text valid JSON.
  std::string text = std::string("{\"ok\":") + (value.ok ? "true" : "false") +
                     ",\"body\":" + (value.body.empty() ? "null" : value.body) + "}";
  JSCValue* js = jsc_value_new_string(reply->js, text.c_str());
  webkit_script_message_reply_return_value(reply->reply, js);
  g_object_unref(js);
}

EmitResult IpcBridge::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event))
    return std::unexpected("invalid event name");
  // When push() returns true a timer is armed; otherwise the event just joins the queue, to go out
  // with a delivery armed earlier or ahead of a reply.
  if (events_->push(event, std::move(payload_json)))
    arm_delivery();
  return {};
}

void IpcBridge::arm_delivery() {
  struct Armed {
    std::weak_ptr<std::atomic<bool>> alive;
    IpcBridge* bridge;
  };
  // Touches nothing of the bridge before the loop runs the delivery; goes
  // again each frame while a burst is longer than one delivery.
  GSource* timer = g_timeout_source_new(kFrameMs);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* armed = static_cast<Armed*>(data);
        auto flag = armed->alive.lock();
        if (!flag || !flag->load())
          return G_SOURCE_REMOVE;
        return armed->bridge->deliver_events() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Armed{alive_, this}, [](gpointer data) { delete static_cast<Armed*>(data); });
  g_source_attach(timer, nullptr);
  g_source_unref(timer);
}

FrameworkHost::MainLoopPost IpcBridge::main_loop() const {
  // Captures the flag and not the bridge, which is what lets the function be called after the
  // bridge is gone.
  return [alive = std::weak_ptr(alive_)](FrameworkHost::Task task) {
    post_to_main_loop(alive, std::move(task));
  };
}

bool IpcBridge::deliver_events() {
  // Events are taken before the page is checked: without a view, or on another origin, they are
  // discarded and not held for later. `more` is returned either way, so the queue still drains.
  EventBatch::Taken taken = events_->take();
  if (taken.events.empty() || view_ == nullptr || !shows_app_origin())
    return taken.more;
  std::string script = event_delivery_script(token_, taken.events);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return taken.more;
}

}  // namespace quarvane::desktop
