/*
 * Answers the page's framework commands: run finds the command's row in a constant table, wraps
 * its own parameters in a Call and passes that to the row's function. Rows answer before they
 * return, except the dialogs, which move the reply into a callback, and the two updater rows,
 * which move it into a detached thread. Those threads do the network work and post everything that
 * touches the host, the offers or the reply to the main loop. A check stores its offer under a
 * number that the install call must give back, so the check comes first.
 */
#include "desktop/shell/framework_commands.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "desktop/shell/ipc_channel.h"
#include "desktop/shell/shell_open.h"

namespace quarvane::desktop {

namespace {

// One call as its row sees it. A row answers through `reply` before it
// returns, or moves the reply into work that answers later.
struct Call {
  // The references are good only until the row returns, since the reply is a parameter of run.
  // Work that answers later must take the reply with it and copy whatever else it needs.
  std::string_view command;
  const IpcJson& args;
  ReplyHandle& reply;
  FrameworkHost& host;
  const AppContext& context;
  FrameworkCommands::State& state;

  // Neither helper may be used once a row has moved the reply away.
  void resolve(const IpcJson& value) { reply.send(resolved_json(value)); }
  void reject(std::string_view text) { reply.send(IpcReply::rejected_text(text)); }
};

// The page's arguments are read leniently: a missing or mistyped value
// takes its default, and no call is refused for its arguments.
const IpcJson* member(const IpcJson& args, const char* key) {
  return args.find(key);
}

std::string text_arg(const IpcJson& args, const char* key, std::string fallback = {}) {
  const IpcJson* value = member(args, key);
  // Only a missing or non-string value takes the fallback; an empty string from the page is kept
  // as given.
  return value != nullptr && value->is_string() ? *value->as_string() : std::move(fallback);
}

bool flag_arg(const IpcJson& args, const char* key) {
  const IpcJson* value = member(args, key);
  return value != nullptr && value->as_bool().value_or(false);
}

// A whole number written without a sign, cut to T's width as a cast would.
template <class T>
T unsigned_arg(const IpcJson& args, const char* key, T fallback) {
  const IpcJson* value = member(args, key);
  std::optional<std::uint64_t> number = value != nullptr ? value->as_u64() : std::nullopt;
  // For a 32-bit T, 4294967297 becomes 1.
  return number ? static_cast<T>(*number) : fallback;
}

// Any whole number, cut to T's width as a cast would.
template <class T>
std::optional<T> integer_arg(const IpcJson& args, const char* key) {
  const IpcJson* value = member(args, key);
  if (value == nullptr)
    return std::nullopt;
  // The signed reading comes first so that negative numbers work; the unsigned one adds those
  // above the signed 64-bit range. As an int, 4294967295 becomes -1.
  if (std::optional<std::int64_t> number = value->as_i64())
    return static_cast<T>(*number);
  if (std::optional<std::uint64_t> number = value->as_u64())
    return static_cast<T>(*number);
  return std::nullopt;
}

void emit_event(Call& call) {
  std::string event = text_arg(call.args, "event");
  // The name is checked before it goes any further because the delivery script puts it between
  // quotes without escaping.
  if (!is_valid_event_name(event))
    return call.reject("invalid event name");
  // An absent payload is sent as null. The result of emit is dropped, so the page's call resolves
  // whatever came of it.
  const IpcJson* payload = member(call.args, "payload");
  (void)call.host.emit(event, payload != nullptr ? json::to_json(*payload) : "null");
  call.resolve(nullptr);
}

void exit_process(Call& call) {
  int code = integer_arg<int>(call.args, "code").value_or(0);
  // Answered before the exit is requested, as the loop that delivers answers may be on its way out
  // afterwards.
  call.resolve(nullptr);
  call.host.request_exit(code, false);
}

void open_address(Call& call) {
  auto opened = shell_open(text_arg(call.args, "path"));
  if (!opened)
    return call.reject(opened.error());
  call.resolve(nullptr);
}

void open_file_dialog(Call& call) {
  const IpcJson* options = member(call.args, "options");
  // The reference keeps the temporary made here alive to the end of the function, so the reads
  // below are valid with or without options.
  const IpcJson& given = options != nullptr ? *options : IpcJson();
  FileDialogRequest request{flag_arg(given, "directory"), flag_arg(given, "multiple"),
                            text_arg(given, "title")};
  // The flag is copied into the callback because the request is a local that may be gone when the
  // user answers.
  call.host.open_file_dialog(request, [multiple = request.multiple, reply = std::move(call.reply)](
                                          std::optional<std::vector<std::string>> paths) mutable {
    // No list answers null. With "multiple" the page gets an array, even an empty one; without it,
    // the first path alone, or null if the list is empty.
    IpcJson result = nullptr;
    if (paths && multiple)
      result = IpcJson(*paths);
    else if (paths && !paths->empty())
      result = paths->front();
    reply.send(resolved_json(result));
  });
}

// "ask" answers Yes or No, "confirm" Ok or Cancel, "message" shows one
// button; each label may be given by the page.
void show_message_dialog(Call& call) {
  const IpcJson& args = call.args;
  bool ask = call.command == "plugin:dialog|ask";
  MessageDialogRequest request;
  request.message = text_arg(args, "message");
  request.title = text_arg(args, "title", std::string(kProductName));
  request.kind = text_arg(args, "kind", "info");
  request.question = call.command != "plugin:dialog|message";
  if (request.question) {
    // The inner lookup supplies the outer one's fallback: yesButtonLabel wins, then okButtonLabel,
    // then the built-in word. An "ask" given just okButtonLabel "Keep" shows "Keep".
    request.yes_label =
        text_arg(args, "yesButtonLabel", text_arg(args, "okButtonLabel", ask ? "Yes" : "Ok"));
    request.no_label =
        text_arg(args, "noButtonLabel", text_arg(args, "cancelButtonLabel", ask ? "No" : "Cancel"));
  } else {
    // The single-button form reads its label from another key, okLabel.
    request.yes_label = text_arg(args, "okLabel", "Ok");
  }
  call.host.show_message_dialog(request, [reply = std::move(call.reply)](bool yes) mutable {
    reply.send(IpcReply::resolved(yes));
  });
}

// The update as the page reads it; the offer stays behind under its `rid`.
IpcJson offer_update(FrameworkCommands::State& state, const UpdateOffer& offer) {
  // Runs on the main loop, so the counter and the map need no lock.
  std::uint32_t rid = state.next_rid++;
  state.offers[rid] = offer;
  // The manifest text is parsed so the page receives it as a value rather than a quoted string;
  // text that does not parse becomes null.
  return IpcJson::ordered({{"rid", rid},
                           {"currentVersion", offer.current_version},
                           {"version", offer.version},
                           {"date", offer.date},
                           {"body", offer.body},
                           {"rawJson", parse_bridge_json(offer.raw_json).value_or(nullptr)}});
}

void check_for_update(Call& call) {
  auto timeout =
      std::chrono::milliseconds(unsigned_arg<std::uint64_t>(call.args, "timeout", 30000));
  // The fetch blocks, so it gets its own thread. That thread outlives this call and therefore owns
  // the reply and a copy of the endpoint; the state pointer is merely carried along for the posted
  // step.
  std::thread([post = call.host.main_loop(), state = &call.state, reply = std::move(call.reply),
               endpoint = std::string(call.context.updater_endpoint), timeout]() mutable {
    // Three outcomes: an error rejects the call, an empty optional answers null, and an offer is
    // stored and described to the page.
    std::expected<std::optional<UpdateOffer>, std::string> found;
    auto manifest = fetch_https(endpoint, timeout);
    if (!manifest)
      found = std::unexpected("Could not fetch a valid release JSON from the remote: " +
                              manifest.error());
    else
      found = parse_update_manifest(*manifest, kAppVersion);
    // The offers live on the main loop, and only while the host does.
    post([state, reply = std::move(reply), found = std::move(found)]() mutable {
      if (!found)
        reply.send(IpcReply::rejected_text(found.error()));
      else if (!*found)
        reply.send(IpcReply::resolved(nullptr));
      else
        reply.send(resolved_json(offer_update(*state, **found)));
    });
  }).detach();
}

// Runs on the updater's thread and blocks until the package is installed or a step fails. Progress
// leaves only through send, so nothing here needs the host.
std::expected<void, std::string> download_and_install(
    const UpdateOffer& offer, const std::string& pubkey,
    const std::function<void(std::string)>& send) {
  DownloadObserver observer;
  observer.started = [&](std::optional<std::uint64_t> length) {
    send(download_started_message(length));
  };
  observer.progress = [&](std::size_t n) {
    send(download_progress_message(n));
  };
  FetchOptions options;
  options.timeout = std::chrono::minutes(30);
  // The fetch gets a pointer, so the observer has to outlive it; both are locals of this function
  // and the fetch is synchronous.
  options.observer = &observer;
  auto package = fetch_https(offer.url, options);
  // Reports the end of the download, not of the installation, and is skipped when the download
  // failed.
  if (package)
    send(download_finished_message());
  std::error_code ec;
  // The link resolves to the file of the running program, the path given to install_update. A
  // failed download is reported ahead of a failure here.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!package)
    return std::unexpected("Could not download the update: " + package.error());
  if (ec)
    return std::unexpected("Cannot locate the running program: " + ec.message());
  return install_update(*package, offer.signature, pubkey, self);
}

void install_update_offer(Call& call) {
  std::uint32_t rid = unsigned_arg<std::uint32_t>(call.args, "rid", 0);
  // The offer stays in the map after an install, so a failed attempt can be repeated with the same
  // rid.
  auto it = call.state.offers.find(rid);
  if (it == call.state.offers.end())
    return call.reject("resource id " + std::to_string(rid) + " is invalid");
  // The page's progress channel; without one the download runs unreported.
  std::optional<std::uint32_t> channel = parse_channel_ref(text_arg(call.args, "onEvent"));
  // The offer and key are copied because a later check may add to the map on the main loop while
  // this thread works.
  std::thread([post = call.host.main_loop(), host = &call.host, reply = std::move(call.reply),
               offer = it->second, pubkey = std::string(call.context.updater_pubkey),
               channel]() mutable {
    // Posted in order, so the page sees every message before the call's
    // answer, which is posted last.
    auto send = [&](std::string message) {
      if (channel) {
        // Each message travels in its own closure, which must own its text: it may run after the
        // thread and its locals are gone.
        post([host, event = channel_event_name(*channel), message = std::move(message)]() mutable {
          (void)host->emit(event, std::move(message));
        });
      }
    };
    std::expected<void, std::string> installed = download_and_install(offer, pubkey, send);
    post([reply = std::move(reply), installed = std::move(installed)]() mutable {
      reply.send(installed ? IpcReply::resolved(nullptr)
                           : IpcReply::rejected_text(installed.error()));
    });
  }).detach();
}

// A plain function pointer, to which a lambda without captures converts, lets the table be a
// compile-time constant.
struct Row {
  std::string_view name;
  void (*run)(Call&);
};

// Searched from the top, so names must be unique: a second row of the same name would not be
// reached. names() lists them in this order.
constexpr Row kRows[] = {
    {"plugin:app|version",
     [](Call& c) {
       c.resolve(std::string(kAppVersion));
     }},
    {"plugin:app|name",
     [](Call& c) {
       c.resolve(std::string(kProductName));
     }},
    {"plugin:app|identifier",
     [](Call& c) {
       c.resolve(std::string(kAppIdentifier));
     }},
    {"plugin:app|bundle_type",
     [](Call& c) {
       c.resolve("deb");
     }},
    {"plugin:app|shell_version",
     [](Call& c) {
       c.resolve(std::string(kShellVersion));
     }},
    {"plugin:event|listen",
     [](Call& c) {
       // Listening just hands out the next number; no subscription is recorded here, and unlisten
       // has nothing to remove.
       c.resolve(c.state.next_listener_id++);
     }},
    {"plugin:event|unlisten",
     [](Call& c) {
       c.resolve(nullptr);
     }},
    {"plugin:event|emit", emit_event},
    {"plugin:event|emit_to", emit_event},
    {"plugin:window|title",
     [](Call& c) {
       c.resolve(c.host.window_title());
     }},
    {"plugin:window|is_visible",
     [](Call& c) {
       c.resolve(c.host.window_visible());
     }},
    {"plugin:window|is_focused",
     [](Call& c) {
       c.resolve(c.host.window_focused());
     }},
    {"plugin:process|exit", exit_process},
    {"plugin:process|restart",
     [](Call& c) {
       c.resolve(nullptr);
       // The true flag sets this apart from plugin:process|exit, which passes false.
       c.host.request_exit(0, true);
     }},
    {"plugin:shell|open", open_address},
    {"plugin:dialog|open", open_file_dialog},
    {"plugin:dialog|ask", show_message_dialog},
    {"plugin:dialog|confirm", show_message_dialog},
    {"plugin:dialog|message", show_message_dialog},
    {"plugin:updater|check", check_for_update},
    {"plugin:updater|download_and_install", install_update_offer},
};

}  // namespace

FrameworkCommands::FrameworkCommands(FrameworkHost& host, const AppContext& context)
    : host_(host), context_(context) {}

void FrameworkCommands::run(std::string_view command, const IpcJson& args, ReplyHandle reply) {
  for (const Row& row : kRows) {
    if (row.name == command) {
      // The row may move the reply out of this frame, so nothing here uses it after the row has
      // run.
      Call call{command, args, reply, host_, context_, state_};
      return row.run(call);
    }
  }
  // Allowed by the access list but not provided by this shell.
  reply.send(IpcReply::rejected_text("Command " + std::string(command) + " not found"));
}

// The views point at the table's string literals and stay valid for the life of the program.
std::vector<std::string_view> FrameworkCommands::names() {
  std::vector<std::string_view> out;
  for (const Row& row : kRows)
    out.push_back(row.name);
  return out;
}

}  // namespace quarvane::desktop
