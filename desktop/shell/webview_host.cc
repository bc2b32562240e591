#include "desktop/shell/webview_host.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/hex.h"
#include "common/log.h"
#include "desktop/shell/access_list.h"
#include "desktop/shell/ipc_channel.h"
#include "desktop/shell/shell_open.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kLogTarget = "quarvane_desktop::window";
constexpr const char* kChannel = "quarvane";

std::string random_token() {
  std::random_device rd;
  std::string bytes(24, '\0');
  for (char& c : bytes)
    c = static_cast<char>(rd());
  return common::to_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The page's side of the bridge. Replies come back as {"ok":..,"body":..}
// text; events through __QUARVANE_EVENT__, which checks the same secret.
std::string bridge_script(const std::string& token) {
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
  Object.defineProperty(window, "__QUARVANE_EVENT__", {
    value: (secret, event, payload) => {
      if (secret !== token) return;
      for (const deliver of subscribers) {
        try { deliver(event, payload); } catch (e) { console.error(e); }
      }
    },
  });
})();)JS";
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(*context->assets, path ? path : "/");
  if (entry == nullptr) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto bytes = decompress_asset(*entry);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "damaged asset %s: %s",
                                std::string(entry->key).c_str(), bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  std::string type(content_type_for(entry->key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (entry->key.ends_with(".html")) {
    std::string csp = csp_for_document(context->csp, *context->assets, entry->key);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

std::string text_arg(const IpcJson& args, const char* key, std::string fallback = {}) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string())
      return it->get<std::string>();
  }
  return fallback;
}

}  // namespace

// One pending reply of the page, answered at most once on the main loop.
struct WebviewHost::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  bool answered = false;
  ~PendingReply() {
    if (!answered && reply != nullptr)
      webkit_script_message_reply_return_error_message(reply, "dropped");
    if (reply != nullptr)
      webkit_script_message_reply_unref(reply);
    if (js != nullptr)
      g_object_unref(js);
  }
};

WebviewHost::WebviewHost(const AppContext& context, HostOptions options)
    : context_(context), options_(std::move(options)), token_(random_token()) {}

WebviewHost::~WebviewHost() {
  alive_->store(false);
}

bool WebviewHost::create_main_window() {
  const WindowConfig& config = context_.main_window;
  WebKitWebContext* web_context = webkit_web_context_get_default();
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_asset,
                                         const_cast<AppContext*>(&context_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quarvane",
                   G_CALLBACK(&WebviewHost::on_script_message), this);
  std::string script = bridge_script(token_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebviewHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebviewHost::on_load_changed), this);
  // No native context menu, no windows the page opens.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, std::string(config.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window_), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  // Closing hides: the program lives on in the tray.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(w);
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  std::string url = std::string(kAppOrigin) + "/" + std::string(config.url);
  webkit_web_view_load_uri(view_, url.c_str());
  if (config.visible)
    gtk_widget_show_all(window_);
  if (config.focus)
    gtk_window_present(GTK_WINDOW(window_));
  return true;
}

void WebviewHost::show_main(bool unminimize) {
  if (window_ == nullptr)
    return;
  gtk_widget_show(window_);
  if (unminimize)
    gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void WebviewHost::request_exit(int code, bool restart) {
  exit_code_ = code;
  restart_ = restart;
  gtk_main_quit();
}

bool WebviewHost::shows_app_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

int WebviewHost::on_decide_policy(void*, void* decision_ptr, int type, void*) {
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (!target.starts_with(std::string(kAppOrigin) + "/") && target != kAppOrigin) {
      log::warn(kLogTarget, "navigation away from the application refused",
                {{"uri", std::string(target)}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void WebviewHost::on_script_message(void*, void* value_ptr, void* reply_ptr, void* self_ptr) {
  auto* self = static_cast<WebviewHost*>(self_ptr);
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

void WebviewHost::handle_message(const std::string& json, std::shared_ptr<PendingReply> reply) {
  IpcJson message = IpcJson::parse(json, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    answer(reply, IpcReply::rejected_text("invalid IPC message"));
    return;
  }
  // Only the bridge of our own top-level document knows the secret.
  if (!message.contains("token") || message["token"] != token_ || !shows_app_origin()) {
    log::warn(kLogTarget, "IPC call from outside the application's own document refused");
    answer(reply,
           IpcReply::rejected_text("IPC is accepted only from the application's own content"));
    return;
  }
  std::string command = message["cmd"].get<std::string>();
  IpcJson args = message.contains("args") ? message["args"] : IpcJson::object();
  if (is_framework_command(command)) {
    if (auto allowed = check_access(command, CallOrigin{"main", true}); !allowed) {
      answer(reply, IpcReply::rejected_text(allowed.error()));
      return;
    }
    run_framework_command(command, args, std::move(reply));
    return;
  }
  if (dispatcher_ == nullptr) {
    answer(reply, IpcReply::rejected_text("Command " + command + " not found"));
    return;
  }
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  IpcCall call{command, std::move(args), ReplyHandle([this, alive, reply](IpcReply value) mutable {
                 // From any worker thread: answer on the main loop.
                 struct Job {
                   WebviewHost* host;
                   std::weak_ptr<std::atomic<bool>> alive;
                   std::shared_ptr<PendingReply> reply;
                   IpcReply value;
                 };
                 auto* job = new Job{this, alive, std::move(reply), std::move(value)};
                 g_main_context_invoke_full(
                     nullptr, G_PRIORITY_DEFAULT,
                     [](gpointer data) -> gboolean {
                       auto* j = static_cast<Job*>(data);
                       auto flag = j->alive.lock();
                       if (flag && flag->load())
                         j->host->answer(j->reply, std::move(j->value));
                       return G_SOURCE_REMOVE;
                     },
                     job, [](gpointer data) { delete static_cast<Job*>(data); });
               })};
  dispatcher_->dispatch(std::move(call));
}

void WebviewHost::answer(const std::shared_ptr<PendingReply>& reply, IpcReply value) {
  if (reply->answered)
    return;
  reply->answered = true;
  std::string text = std::string("{\"ok\":") + (value.ok ? "true" : "false") +
                     ",\"body\":" + (value.body.empty() ? "null" : value.body) + "}";
  JSCValue* js = jsc_value_new_string(reply->js, text.c_str());
  webkit_script_message_reply_return_value(reply->reply, js);
  g_object_unref(js);
}

EmitResult WebviewHost::emit(std::string_view event, std::string payload_json) {
  if (!is_valid_event_name(event))
    return std::unexpected("invalid event name");
  post_event(this, alive_, std::string(event), std::move(payload_json));
  return {};
}

void WebviewHost::post_event(WebviewHost* host, std::weak_ptr<std::atomic<bool>> alive,
                             std::string event, std::string payload_json) {
  struct Job {
    WebviewHost* host;
    std::weak_ptr<std::atomic<bool>> alive;
    std::string event, payload;
  };
  auto* job = new Job{host, std::move(alive), std::move(event), std::move(payload_json)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        auto flag = j->alive.lock();
        if (flag && flag->load())
          j->host->deliver_event(j->event, j->payload);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

void WebviewHost::deliver_event(const std::string& event, const std::string& payload_json) {
  if (view_ == nullptr || !shows_app_origin())
    return;
  std::string script = "window.__QUARVANE_EVENT__ && window.__QUARVANE_EVENT__(" +
                       IpcJson(token_).dump() + "," + IpcJson(event).dump() + "," + payload_json +
                       ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// The two GTK dialogs answer asynchronously; this carries the reply across.
struct DialogJob {
  WebviewHost* host;
  std::function<void(IpcReply)> done;
};

}  // namespace

void WebviewHost::run_framework_command(const std::string& command, const IpcJson& args,
                                        std::shared_ptr<PendingReply> reply) {
  auto resolve = [&](const IpcJson& value) {
    answer(reply, IpcReply::resolved(value));
  };
  auto reject = [&](std::string_view text) {
    answer(reply, IpcReply::rejected_text(text));
  };

  if (command == "plugin:app|version")
    return resolve(std::string(kAppVersion));
  if (command == "plugin:app|name")
    return resolve(std::string(kProductName));
  if (command == "plugin:app|identifier")
    return resolve(std::string(kAppIdentifier));
  if (command == "plugin:app|bundle_type")
    return resolve("deb");
  if (command == "plugin:app|shell_version")
    return resolve(std::string(kShellVersion));
  if (command == "plugin:event|listen")
    return resolve(next_listener_id_++);
  if (command == "plugin:event|unlisten")
    return resolve(nullptr);
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    std::string event = text_arg(args, "event");
    if (!is_valid_event_name(event))
      return reject("invalid event name");
    (void)emit(event, args.contains("payload") ? args["payload"].dump() : "null");
    return resolve(nullptr);
  }
  if (command == "plugin:window|title") {
    return resolve(std::string(window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : ""));
  }
  if (command == "plugin:window|is_visible")
    return resolve(window_ != nullptr && gtk_widget_get_visible(window_));
  if (command == "plugin:window|is_focused") {
    return resolve(window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_)));
  }
  if (command == "plugin:process|exit") {
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                   ? args["code"].get<int>()
                   : 0;
    resolve(nullptr);
    return request_exit(code);
  }
  if (command == "plugin:process|restart") {
    resolve(nullptr);
    return request_exit(0, true);
  }
  if (command == "plugin:shell|open") {
    auto opened = shell_open(text_arg(args, "path"));
    if (!opened)
      return reject(opened.error());
    return resolve(nullptr);
  }
  if (command == "plugin:dialog|open") {
    IpcJson options =
        args.is_object() && args.contains("options") ? args["options"] : IpcJson::object();
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.contains("title") && options["title"].is_string()
                            ? options["title"].get<std::string>()
                            : "";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    auto* job = new DialogJob{this, [this, reply](IpcReply value) {
                                answer(reply, std::move(value));
                              }};
    g_object_set_data(G_OBJECT(chooser), "quarvane-multiple", GINT_TO_POINTER(multiple));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* j = static_cast<DialogJob*>(data);
          IpcJson result = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "quarvane-multiple"));
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            IpcJson paths = IpcJson::array();
            for (GSList* f = files; f != nullptr; f = f->next) {
              paths.push_back(static_cast<char*>(f->data));
            }
            g_slist_free_full(files, g_free);
            if (many)
              result = paths;
            else if (!paths.empty())
              result = paths[0];
          }
          j->done(IpcReply::resolved(result));
          delete j;
          g_object_unref(dialog);
        }),
        job);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  if (command == "plugin:dialog|ask" || command == "plugin:dialog|confirm" ||
      command == "plugin:dialog|message") {
    bool question = command != "plugin:dialog|message";
    std::string message = text_arg(args, "message");
    std::string title = text_arg(args, "title", std::string(kProductName));
    std::string yes =
        text_arg(args, "yesButtonLabel",
                 text_arg(args, "okButtonLabel", command == "plugin:dialog|ask" ? "Yes" : "Ok"));
    std::string no = text_arg(
        args, "noButtonLabel",
        text_arg(args, "cancelButtonLabel", command == "plugin:dialog|ask" ? "No" : "Cancel"));
    std::string kind = text_arg(args, "kind", "info");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                          : question        ? GTK_MESSAGE_QUESTION
                                            : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (question)
      gtk_dialog_add_button(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          question ? yes.c_str() : text_arg(args, "okLabel", "Ok").c_str(),
                          GTK_RESPONSE_YES);
    auto* job = new DialogJob{this, [this, reply](IpcReply value) {
                                answer(reply, std::move(value));
                              }};
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* j = static_cast<DialogJob*>(data);
                       j->done(IpcReply::resolved(response == GTK_RESPONSE_YES));
                       delete j;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     job);
    gtk_widget_show_all(dialog);
    return;
  }
  if (command == "plugin:updater|check") {
    auto timeout = std::chrono::milliseconds(args.is_object() && args.contains("timeout") &&
                                                     args["timeout"].is_number_unsigned()
                                                 ? args["timeout"].get<std::uint64_t>()
                                                 : 30000);
    struct CheckJob {
      WebviewHost* host;
      std::weak_ptr<std::atomic<bool>> alive;
      std::shared_ptr<PendingReply> reply;
      std::expected<std::optional<UpdateOffer>, std::string> result;
    };
    auto* job = new CheckJob{this, alive_, std::move(reply), std::optional<UpdateOffer>()};
    std::string endpoint(context_.updater_endpoint);
    std::thread([job, endpoint, timeout] {
      auto manifest = fetch_https(endpoint, timeout);
      if (!manifest)
        job->result = std::unexpected("Could not fetch a valid release JSON from the remote: " +
                                      manifest.error());
      else
        job->result = parse_update_manifest(*manifest, kAppVersion);
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<CheckJob*>(data);
            auto flag = j->alive.lock();
            if (!flag || !flag->load())
              return G_SOURCE_REMOVE;
            if (!j->result) {
              j->host->answer(j->reply, IpcReply::rejected_text(j->result.error()));
            } else if (!*j->result) {
              j->host->answer(j->reply, IpcReply::resolved(nullptr));
            } else {
              const UpdateOffer& offer = **j->result;
              std::uint32_t rid = j->host->next_rid_++;
              j->host->offers_[rid] = offer;
              IpcJson update = {{"rid", rid},
                                {"currentVersion", offer.current_version},
                                {"version", offer.version},
                                {"date", offer.date},
                                {"body", offer.body},
                                {"rawJson", IpcJson::parse(offer.raw_json, nullptr, false)}};
              j->host->answer(j->reply, IpcReply::resolved(update));
            }
            return G_SOURCE_REMOVE;
          },
          job, [](gpointer data) { delete static_cast<CheckJob*>(data); });
    }).detach();
    return;
  }
  if (command == "plugin:updater|download_and_install") {
    std::uint32_t rid = args.is_object() && args.contains("rid") && args["rid"].is_number_unsigned()
                            ? args["rid"].get<std::uint32_t>()
                            : 0;
    auto it = offers_.find(rid);
    if (it == offers_.end())
      return reject("resource id " + std::to_string(rid) + " is invalid");
    struct InstallJob {
      WebviewHost* host;
      std::weak_ptr<std::atomic<bool>> alive;
      std::shared_ptr<PendingReply> reply;
      std::expected<void, std::string> result;
    };
    auto* job = new InstallJob{this, alive_, std::move(reply), {}};
    UpdateOffer offer = it->second;
    std::string pubkey(context_.updater_pubkey);
    // The page's progress channel; without one the download runs unreported.
    std::optional<std::uint32_t> channel = parse_channel_ref(text_arg(args, "onEvent"));
    std::thread([job, offer, pubkey, channel] {
      // Posted to the main loop in order, so the page sees every message
      // before the call's answer, which is posted last.
      auto send = [job, channel](std::string message) {
        if (channel)
          post_event(job->host, job->alive, channel_event_name(*channel), std::move(message));
      };
      DownloadObserver observer;
      observer.started = [&](std::optional<std::uint64_t> length) {
        send(download_started_message(length));
      };
      observer.progress = [&](std::size_t n) {
        send(download_progress_message(n));
      };
      FetchOptions options;
      options.timeout = std::chrono::minutes(30);
      options.observer = &observer;
      auto package = fetch_https(offer.url, options);
      if (package)
        send(download_finished_message());
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (!package)
        job->result = std::unexpected("Could not download the update: " + package.error());
      else if (ec)
        job->result = std::unexpected("Cannot locate the running program: " + ec.message());
      else
        job->result = install_update(*package, offer.signature, pubkey, self);
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<InstallJob*>(data);
            auto flag = j->alive.lock();
            if (!flag || !flag->load())
              return G_SOURCE_REMOVE;
            if (!j->result)
              j->host->answer(j->reply, IpcReply::rejected_text(j->result.error()));
            else
              j->host->answer(j->reply, IpcReply::resolved(nullptr));
            return G_SOURCE_REMOVE;
          },
          job, [](gpointer data) { delete static_cast<InstallJob*>(data); });
    }).detach();
    return;
  }
  // Allowed by the access list but not provided by this shell.
  reject("Command " + command + " not found");
}

void WebviewHost::on_load_changed(void*, int event, void* self_ptr) {
  auto* self = static_cast<WebviewHost*>(self_ptr);
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  auto elapsed = std::chrono::steady_clock::now() - self->options_.process_start;
  log::info(kLogTarget, "interface loaded",
            {{"ms", std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())}});
  if (self->options_.probe_file && !self->probe_started_) {
    self->probe_started_ = true;
    self->start_probe();
  }
}

namespace {

// What the probe asks of the page: the round trip's outcome, the title, and
// whether the policy blocks an inline script while the bundle ran.
constexpr const char* kProbeScript = R"JS(
const marker = () => document.getElementById("round-trip");
const settled = () => marker() && marker().dataset.state !== "pending";
if (!settled()) {
  await new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (settled()) { watch.disconnect(); resolve(); }
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}
const refused = new Promise((resolve) =>
  document.addEventListener("securitypolicyviolation", () => resolve(true), { once: true }));
const s = document.createElement("script");
s.textContent = "window.__inlineRan = true;";
document.head.appendChild(s);
// An inline script runs as it is inserted; one the policy blocks is reported
// by an event that follows, so wait for that event rather than for a time.
const violation = window.__inlineRan === true ? false : await refused;
await document.fonts.ready;
const fontsLoaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`);
const ipc = window.__QUARVANE_IPC__;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
return JSON.stringify({
  title: document.title,
  state: marker() ? marker().dataset.state : null,
  text: marker() ? marker().textContent : null,
  rootRendered: document.getElementById("root").childElementCount > 0,
  inlineRan: window.__inlineRan === true,
  violation,
  fontFaces: document.fonts.size,
  fontsLoaded,
  cancel: await settle(ipc.invoke("cancel_upload", {})),
  unknown: await settle(ipc.invoke("no_such_command", {})),
  setTitle: await settle(ipc.invoke("plugin:window|set_title", { value: "x" })),
  windowTitle: await settle(ipc.invoke("plugin:window|title", {})),
  fsRead: await settle(ipc.invoke("plugin:fs|read_text_file", { path: "/etc/hostname" })),
  shellFile: await settle(ipc.invoke("plugin:shell|open", { path: "file:///etc/passwd" })),
});
)JS";

}  // namespace

void WebviewHost::start_probe() {
  webkit_web_view_call_async_javascript_function(
      view_, kProbeScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<WebviewHost*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::string report;
        if (value == nullptr) {
          report = IpcJson{{"error", error ? error->message : "probe failed"}}.dump();
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          report = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        auto elapsed = std::chrono::steady_clock::now() - self->options_.process_start;
        IpcJson out = IpcJson::parse(report, nullptr, false);
        if (out.is_discarded() || !out.is_object())
          out = IpcJson{{"raw", report}};
        out["startup_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::string path = *self->options_.probe_file;
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer d) {
              auto* job = static_cast<std::pair<WebviewHost*, IpcJson>*>(d);
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
              std::string file = *job->first->options_.probe_file;
              if (surface != nullptr) {
                std::string png = file + ".png";
                job->second["screenshot"] =
                    cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
                job->second["screenshot_width"] = cairo_image_surface_get_width(surface);
                cairo_surface_destroy(surface);
              }
              std::ofstream(file) << job->second.dump() << "\n";
              // Quit the way the interface would: the process command.
              const char* quit =
                  "window.__QUARVANE_IPC__.invoke('plugin:process|exit', { code: 0 });";
              webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(src), quit, -1, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr);
              delete job;
            },
            new std::pair<WebviewHost*, IpcJson>(self, std::move(out)));
        (void)path;
      },
      this);
}

}  // namespace quarvane::desktop
