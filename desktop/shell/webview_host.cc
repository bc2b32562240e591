/*
 * Builds the GTK window and its WebKit view, serves the interface's files to the view through the
 * application's own URI scheme, and rules on navigations and downloads. The scheme, the bridge and
 * the signal handlers are in place before the first load, and from then on WebKit and GTK
 * callbacks drive everything. They carry the host as a raw pointer, so it must outlive the view
 * and the window. When a probe file is set, the end of the first load starts a chain of page
 * functions that leads to a JSON report, a screenshot and a request to exit.
 */
#include "desktop/shell/webview_host.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/log.h"
#include "desktop/shell/log_targets.h"
#include "desktop/shell/native_dialogs.h"
#include "desktop/shell/page_download.h"

namespace quarvane::desktop {

namespace {

// The probe's times of the start, as the page sees it: the document begun,
// the bundle run (the document's scripts done), the first render into the
// root, the sign-in screen ready for input (the start sequence's calls
// answered) and painted, the frame after the one that laid it out. Watched
// from the document's start, so each is the moment it happened.
constexpr const char* kStartWatchScript = R"JS((() => {
  const marks = {};
  const at = (name) => { if (!(name in marks)) marks[name] = performance.now(); };
  at("page begun");
  document.addEventListener("DOMContentLoaded", () => at("bundle run"), { once: true });
  const signIn = () =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in" && !b.disabled);
  let painted;
  const done = new Promise((resolve) => (painted = resolve));
  const watch = new MutationObserver(() => {
    const root = document.getElementById("root");
    if (root !== null && root.childElementCount > 0) at("first render");
    if (signIn() === undefined) return;
    watch.disconnect();
    at("sign-in ready");
    requestAnimationFrame(() => requestAnimationFrame(() => { at("sign-in painted"); painted(); }));
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true });
  Object.defineProperty(window, "__QUARVANE_PROBE_START__", { value: { marks, done } });
})();)JS";

// The interface's files, from the embedded asset table; HTML documents carry
// the content-security policy with the hashes of their scripts.
void serve_asset(WebKitURISchemeRequest* request, const AppContext* context) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(*context->assets, path ? path : "/");
  if (entry == nullptr) {
    // The request does not take the error over, so it is freed here once the request is finished.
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
  // WebKit may read the stream after this function has returned, so the bytes move to a heap
  // string owned by the GBytes and are deleted with its last reference.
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
  // A policy governs a document, so scripts, styles and other assets go out without the header.
  if (entry->key.ends_with(".html")) {
    std::string csp = csp_for_document(context->csp, *context->assets, entry->key);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  }
  // The response takes over the headers, which is why they are not released with the objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's references; the request keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// A download the page started from an address of its own: written under a
// hidden name in the download folder, given its final name once complete.
struct PageDownload {
  std::filesystem::path folder;
  std::string name;
  std::filesystem::path partial;
  // Remembered because "finished" follows a failure as well and must not publish the partial file
  // then.
  bool failed = false;
};

constexpr const char* kPageDownloadKey = "quarvane-page-download";

// Null until a destination has been chosen, for instance when the download was cancelled for want
// of a folder; callers must check.
PageDownload* page_download_of(WebKitDownload* download) {
  return static_cast<PageDownload*>(g_object_get_data(G_OBJECT(download), kPageDownloadKey));
}

// Returns TRUE in every case, which tells WebKit the matter is settled and stops its own choice of
// destination.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::optional<std::filesystem::path> folder =
      download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  std::error_code ec;
  // The comma expression creates the folder only when there is one, then tests ec, so both a
  // missing folder and a failed creation end here.
  if (!folder || (std::filesystem::create_directories(*folder, ec), ec)) {
    log::warn(kWindowLogTarget, "download refused: no download folder");
    webkit_download_cancel(download);
    return TRUE;
  }
  auto* state = new PageDownload{*folder, safe_download_name(suggested ? suggested : ""), {}};
  state->partial = partial_path(state->folder, state->name);
  // The download object owns the state from here and deletes it when it is itself destroyed, so no
  // handler frees it.
  g_object_set_data_full(
      G_OBJECT(download), kPageDownloadKey, state,
      +[](gpointer p) { delete static_cast<PageDownload*>(p); });
  gchar* uri = g_filename_to_uri(state->partial.c_str(), nullptr, nullptr);
  // A file already lying under the partial name is overwritten instead of failing the download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  // A failure before the destination was chosen has no state and no file to remove, but is still
  // logged.
  if (PageDownload* state = page_download_of(download)) {
    state->failed = true;
    std::error_code ignored;
    std::filesystem::remove(state->partial, ignored);
  }
  log::warn(kWindowLogTarget, "download failed", {{"error", error ? error->message : ""}});
}

// Comes after "failed" too.
void on_download_finished(WebKitDownload* download, gpointer host) {
  PageDownload* state = page_download_of(download);
  // Only a complete download gets its final name; a failed one has already had its partial file
  // removed.
  if (state != nullptr && !state->failed) {
    auto saved = publish_download(state->partial, state->folder, state->name);
    if (saved)
      log::info(kWindowLogTarget, "download saved", {{"path", saved->string()}});
    else
      log::warn(kWindowLogTarget, "download not saved", {{"error", saved.error().message()}});
  }
  // Called for failed downloads too, so a probe waiting for a number of downloads is not held up
  // by one that fails.
  static_cast<WebviewHost*>(host)->page_download_ended();
}

// Every download, whoever started it, passes the same address check as a
// navigation: only the page's own blob addresses are saved.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer host) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A missing address is checked as an empty one.
  if (navigation_verdict(uri ? uri : "") != NavigationVerdict::kDownload) {
    log::warn(kWindowLogTarget, "download refused", {{"uri", uri ? uri : ""}});
    webkit_download_cancel(download);
    return;
  }
  // Connected only past the check, so a refused download never reaches page_download_ended and is
  // not counted.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), host);
}

}  // namespace

// The bridge takes the timeline from the member options_, not from the parameter, whose contents
// have been moved into that member.
WebviewHost::WebviewHost(const AppContext& context, HostOptions options)
    : context_(context),
      options_(std::move(options)),
      framework_(*this, context),
      bridge_(context.main_window.label, framework_, options_.timeline) {}

// Order matters here: the scheme, the scripts and the signal handlers must exist before the load
// near the end, or the first document would miss them. options_.timeline must be set, as the
// callbacks use it without a check.
bool WebviewHost::create_main_window() {
  const WindowConfig& config = context_.main_window;
  WebKitWebContext* web_context = webkit_web_context_get_default();
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { on_asset_request(request, self); },
      this, nullptr);
  // Emitted when WebKit is about to launch a web process, which makes it the mark for that step of
  // the start.
  g_signal_connect(
      web_context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext*, gpointer self) {
        static_cast<WebviewHost*>(self)->options_.timeline->mark("web_process_launched");
      }),
      this);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Pages of a custom scheme are not treated as secure contexts by default; the next call lets the
  // scheme take part in cross-origin requests as well.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes into the content manager before the view exists, so it is there for the first
  // document.
  bridge_.install(content);
  // Only probe runs carry the watcher. It is injected at document start because marks taken later
  // would give the time of the injection and not of the event.
  if (options_.probe_file) {
    WebKitUserScript* watch =
        webkit_user_script_new(kStartWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
  }

  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  // Release builds have no web inspector; builds without NDEBUG keep it.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // The page is painted on the CPU. Composited GL costs the first paint
  // seconds where only a software rasterizer is available (a virtual
  // machine, a remote or virtual display), and the screens hold forms,
  // lists and small animations, which need none of it.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The web context and the content manager can only be given at construction, so the view is made
  // with g_object_new and all three properties at once.
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own reference to the settings.
  g_object_unref(settings);
  bridge_.attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebviewHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebviewHost::on_load_changed), this);
  // No native context menu, no windows the page opens.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // Returning no widget refuses the new window.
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
  // The pixbuf points into icon_rgba without copying, and no destroy function is given, so those
  // bytes must stay alive as long as the icon is used. A row is kIconSize * 4 bytes: four channels
  // of 8 bits.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  // Closing hides: the program lives on in the tray.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(w);
                     // TRUE stops GTK's default handler from destroying the window, so window_ and
                     // view_ stay valid for show_main and the other callers.
                     return TRUE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  std::string url = std::string(kAppOrigin) + "/" + std::string(config.url);
  // The load starts whether or not the window is to be visible, so a hidden start still brings the
  // interface up.
  webkit_web_view_load_uri(view_, url.c_str());
  if (config.visible)
    gtk_widget_show_all(window_);
  if (config.focus)
    gtk_window_present(GTK_WINDOW(window_));
  return true;
}

// Does nothing before the window is made. Showing comes first as the window may be hidden by a
// close, then a minimized one is restored if asked, and present raises it and asks for the focus.
void WebviewHost::show_main(bool unminimize) {
  if (window_ == nullptr)
    return;
  gtk_widget_show(window_);
  if (unminimize)
    gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

// Both values are stored before the loop is told to end, so they are in place when gtk_main
// returns.
void WebviewHost::request_exit(int code, bool restart) {
  exit_code_ = code;
  restart_ = restart;
  gtk_main_quit();
}

// TRUE means the decision has been made here; FALSE leaves it to WebKit's default, which is also
// what response decisions get.
int WebviewHost::on_decide_policy(void*, void* decision_ptr, int type, void*) {
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links that ask for a new window lead nowhere, whatever their address.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    switch (navigation_verdict(target)) {
      case NavigationVerdict::kStay:
        // Leaves the switch for the FALSE below, and the navigation goes on.
        break;
      case NavigationVerdict::kDownload:
        // Saved, never shown: the page's own report, not a page to open.
        webkit_policy_decision_download(decision);
        // WebKit now emits "download-started", where on_download_started checks the address again
        // before it connects the handlers that save the file.
        return TRUE;
      case NavigationVerdict::kRefuse:
        log::warn(kWindowLogTarget, "navigation away from the application refused",
                  {{"uri", std::string(target)}});
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
  }
  return FALSE;
}

EmitResult WebviewHost::emit(std::string_view event, std::string payload_json) {
  return bridge_.emit(event, std::move(payload_json));
}

// Empty both before the window exists and when it has no title.
std::string WebviewHost::window_title() const {
  const char* title = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return title ? title : "";
}

bool WebviewHost::window_visible() const {
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

bool WebviewHost::window_focused() const {
  return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_));
}

void WebviewHost::open_file_dialog(const FileDialogRequest& request, FileDialogDone done) {
  // The qualifier selects the free function; the bare name would find this member instead.
  desktop::open_file_dialog(window_, request, std::move(done));
}

void WebviewHost::show_message_dialog(const MessageDialogRequest& request, MessageDialogDone done) {
  desktop::show_message_dialog(window_, request, std::move(done));
}

// Looks the asset up only to name the timeline steps by content type; serve_asset does its own
// lookup. "served" marks the moment the reply was handed to WebKit, and is recorded for a missing
// asset too.
void WebviewHost::on_asset_request(void* request_ptr, void* self_ptr) {
  auto* self = static_cast<WebviewHost*>(self_ptr);
  auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
  StartTimeline& timeline = *self->options_.timeline;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = resolve_asset(*self->context_.assets, path ? path : "/");
  std::string type(entry ? content_type_for(entry->key) : "missing");
  timeline.mark(type + " requested");
  serve_asset(request, &self->context_);
  timeline.mark(type + " served");
}

void WebviewHost::on_load_changed(void*, int event, void* self_ptr) {
  auto* self = static_cast<WebviewHost*>(self_ptr);
  StartTimeline& timeline = *self->options_.timeline;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      timeline.mark("load started");
      return;
    case WEBKIT_LOAD_COMMITTED:
      timeline.mark("load committed");
      return;
    case WEBKIT_LOAD_FINISHED:
      timeline.mark("load finished");
      // The only event that goes on to the code below the switch. WebKit sends it after a failed
      // load as well.
      break;
    default:
      return;
  }
  log::info(kWindowLogTarget, "interface loaded",
            {{"ms", std::to_string(timeline.ms_since_launch())}});
  // A later load, such as a reload, finishes again and must not start a second probe.
  if (self->options_.probe_file && !self->probe_started_) {
    self->probe_started_ = true;
    self->start_probe();
  }
}

namespace {

// Once the sign-in screen is painted: the page's times, each as an instant
// of the wall clock in milliseconds, with the engine's own paint times.
constexpr const char* kReadyScript = R"JS(
const start = window.__QUARVANE_PROBE_START__;
await start.done;
const origin = performance.timeOrigin;
const marks = {};
for (const [name, t] of Object.entries(start.marks)) marks[name] = origin + t;
for (const e of performance.getEntriesByType("paint")) marks[e.name] = origin + e.startTime;
return marks;
)JS";

// The probe's own checks: a round trip, the title, whether the policy
// blocks an inline script while the bundle ran, the fonts, refusals.
constexpr const char* kProbeScript = R"JS(
const signIn = () =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign in" && !b.disabled);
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
return {
  title: document.title,
  state: signIn() !== undefined ? "ok" : null,
  text: await ipc.invoke("plugin:app|version", {}).then((v) => `Version ${v}`, (e) => String(e)),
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
};
)JS";

// Carries the callback through the C interface's plain pointer; the completion handler takes it
// back and frees it.
struct PageCall {
  std::function<void(IpcJson)> done;
};

}  // namespace

// The body is wrapped in an async function, so it may use await and return. done runs later on the
// main loop and gets an object whatever happened: the page's own, {"error": ...} when the call
// failed, or {"raw": ...} when the value is no object. A body of "return 1" gives the text "1",
// which parses but is not an object, so done sees {"raw": "1"}.
void WebviewHost::run_page_function(const char* body, std::function<void(IpcJson)> done) {
  // The page function's value comes back as JSON text: the page turns it
  // into text itself, so any value it returns reads the same here.
  std::string wrapped =
      std::string("return JSON.stringify(await (async () => {\n") + body + "\n})());";
  // The length of -1 tells WebKit the text ends at its null byte.
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking ownership first frees the call on every path out of the handler.
        std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        IpcJson out;
        // A rejected promise or a script error arrives here, with the message in error.
        if (value == nullptr) {
          out = IpcJson::ordered({{"error", error ? error->message : "page function failed"}});
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          std::string report = text ? text : "null";
          g_free(text);
          g_object_unref(value);
          // Text that does not parse, such as "undefined" from a body without a return, is kept as
          // raw so the report still shows it.
          std::optional<IpcJson> parsed = parse_bridge_json(report);
          out = parsed && parsed->is_object() ? *std::move(parsed)
                                              : IpcJson::ordered({{"raw", report}});
        }
        call->done(std::move(out));
      },
      new PageCall{std::move(done)});
}

// Runs two page functions in turn: kReadyScript, which resolves only once the sign-in screen is
// painted, then the given probe flow or kProbeScript. The second callback merges the page's times
// with the program's own and passes the report to finish_probe.
void WebviewHost::start_probe() {
  run_page_function(kReadyScript, [this](IpcJson page_marks) {
    // Taken as the answer arrives, so it is a little later than the paint itself; it stands in
    // when the page gave no paint time.
    std::int64_t ready_seen = options_.timeline->ms_since_launch();
    const char* body = options_.probe_flow ? options_.probe_flow->c_str() : kProbeScript;
    run_page_function(body, [this, ready_seen, page_marks](IpcJson report) {
      StartTimeline& timeline = *options_.timeline;
      auto steps = timeline.steps();
      // Turns a page time, in wall-clock milliseconds, into milliseconds since launch. With a
      // launch at 1000000 and a mark at 1000850.4 the result is 850. The value is dereferenced
      // unchecked, so callers test as_f64 first.
      auto page_ms = [&](const IpcJson& at) {
        return std::llround(*at.as_f64() - timeline.launch_epoch_ms());
      };
      if (const IpcJson::OrderedObject* marks = page_marks.as_ordered_object()) {
        for (const auto& [step, at] : *marks) {
          // Passes over anything that is not a number, so an error report in place of the marks
          // adds no steps.
          if (at.as_f64())
            steps.emplace_back(step, page_ms(at));
        }
      }
      // Puts the program's and the page's steps in one order of time. Being stable, it keeps the
      // program's steps ahead of the page's where the milliseconds are equal.
      std::ranges::stable_sort(steps, {}, [](const auto& s) { return s.second; });
      IpcJson::Array listed;
      for (const auto& [step, ms] : steps)
        listed.push_back(IpcJson::ordered({{"step", step}, {"ms", ms}}));
      report.set("start_steps", std::move(listed));
      const IpcJson* painted = page_marks.find("sign-in painted");
      report.set("signin_painted_ms",
                 painted != nullptr && painted->as_f64() ? page_ms(*painted) : ready_seen);
      // Read after the probe flow has run, so it includes the time the flow took, unlike
      // signin_painted_ms.
      report.set("startup_ms", timeline.ms_since_launch());
      finish_probe(std::move(report));
    });
  });
}

// The report and a screenshot beside it, then quit the way the interface
// would: the process command.
void WebviewHost::page_download_ended() {
  // Counted in ordinary runs too; only a report held by finish_probe makes the count matter here.
  ++downloads_ended_;
  if (held_report_ && downloads_ended_ >= options_.probe_downloads) {
    // The report is moved out and the holder emptied before finish_probe runs, so a further
    // download cannot finish the same report twice.
    IpcJson report = std::move(*held_report_);
    held_report_.reset();
    finish_probe(std::move(report));
  }
}

// Holds the report until enough downloads have ended. With probe_downloads at 1 and none ended,
// the report is parked; the first end raises the count to 1, page_download_ended calls back in,
// and 1 < 1 lets it through. With 0 it goes on at once.
void WebviewHost::finish_probe(IpcJson report) {
  if (downloads_ended_ < options_.probe_downloads) {
    held_report_ = std::move(report);
    return;
  }
  report.set("downloads", downloads_ended_);
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer d) {
        // Takes back the pair allocated for this call, so the report is freed once it has been
        // written.
        std::unique_ptr<std::pair<WebviewHost*, IpcJson>> job(
            static_cast<std::pair<WebviewHost*, IpcJson>*>(d));
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        // Dereferenced without a check, as on_load_changed starts a probe only when probe_file is
        // set.
        std::string file = *job->first->options_.probe_file;
        // Without a snapshot the report is still written, just without the screenshot fields.
        if (surface != nullptr) {
          // The suffix is added to the full name, so a report "r.json" has its picture in
          // "r.json.png".
          std::string png = file + ".png";
          job->second.set("screenshot",
                          cairo_surface_write_to_png(surface, png.c_str()) == CAIRO_STATUS_SUCCESS);
          job->second.set("screenshot_width", cairo_image_surface_get_width(surface));
          cairo_surface_destroy(surface);
        }
        // The temporary stream closes at the end of this statement, so the report is written out
        // before the page is asked to exit.
        std::ofstream(file) << json::to_json(job->second) << "\n";
        const char* quit = "window.__QUARVANE_IPC__.invoke('plugin:process|exit', { code: 0 });";
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(src), quit, -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      },
      new std::pair<WebviewHost*, IpcJson>(this, std::move(report)));
}

}  // namespace quarvane::desktop
