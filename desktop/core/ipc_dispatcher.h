// The IPC dispatcher: the one entry through which the web interface reaches
// the native core. A call names a command exactly (byte for byte) and
// carries the JSON text of one object of camel-case arguments and a reply
// handle that answers the interface exactly once.
//
// Writing a command: a coroutine that takes the CommandContext by value and
// then its decoded arguments by value, and returns CommandResult<R> for any
// R with a JsonCodec (a record, a list of records, an optional, a number, a
// boolean, text), or CommandResult<void> for a command without result:
//
//   asio::awaitable<CommandResult<std::vector<Task>>> get_board(
//       CommandContext ctx, std::string repo_id, std::optional<std::uint32_t> limit);
//   ...
//   table.add("get_board", get_board, arg<std::string>("repoId"),
//             arg<std::optional<std::uint32_t>>("limit"));
//
// The table decodes the arguments in declaration order before the body runs
// (ipc_args.h: any type with a JsonCodec, records included) and answers the
// first that fails with the shell's bare string; the body's value is the
// reply, written by its codec (ipc_result.h: records in declaration order,
// nothing as null); its CommandError is answered with command_error_to_json.
// Commands read and change AppState through `co_await ctx.state->write()` /
// `read()` and never hold that guard across a server request; they get
// their server client from the context (`co_await ctx.repo_client()`, see
// command_context.h), run blocking work through `co_await
// ctx.run_blocking(...)`, and emit events through `ctx.events`.
//
// Register a command only once it is built: a name that is not in the table
// answers "Command {} not found".
//
// Thread-safety: the table is filled before the dispatcher is built and is
// read-only afterwards; invoke_handler may be called from any thread.
#ifndef QUARVANE_DESKTOP_CORE_IPC_DISPATCHER_H_
#define QUARVANE_DESKTOP_CORE_IPC_DISPATCHER_H_

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/core/asio.h"
#include "desktop/core/command_context.h"
#include "desktop/core/ipc_args.h"
#include "desktop/core/ipc_result.h"
#include "desktop/net/command_error.h"
#include "json/shape.h"

namespace quarvane::desktop {

// The answer to one call: resolved with a value, or rejected with the error
// object of a CommandError or a bare string. `body` is compact JSON text,
// always valid UTF-8.
struct IpcReply {
  bool ok = false;
  std::string body;

  // Resolved with `value` written as ipc_result.h says.
  template <class T>
  static IpcReply resolved(const T& value) {
    return {true, command_result_json(value)};
  }
  static IpcReply resolved(std::nullptr_t) { return {true, command_result_json()}; }
  static IpcReply from_error(CommandError error);        // the error object
  static IpcReply rejected_text(std::string_view text);  // a bare JSON string
};

// Answers a pending call exactly once. A handle destroyed without an answer
// (a command that lost it on an unexpected path) rejects the call, so the
// interface is never left waiting. Movable; not thread-safe itself.
class ReplyHandle {
 public:
  using Sink = std::move_only_function<void(IpcReply)>;
  ReplyHandle() = default;
  explicit ReplyHandle(Sink sink) : sink_(std::move(sink)) {}
  ReplyHandle(ReplyHandle&&) = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // The first answer goes through; later ones are ignored.
  void send(IpcReply reply);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

struct IpcCall {
  std::string command;
  std::string args = "{}";  // JSON text of an object of camel-case keys
  ReplyHandle reply;
};

template <typename T>
struct ArgSpec {
  std::string_view key;  // must outlive the table (string literals do)
};
template <typename T>
constexpr ArgSpec<T> arg(std::string_view key) {
  return {key};
}

// Decodes the argument `arg` names, for a raw command that keeps its
// arguments' declarations beside its signature.
template <typename T>
std::expected<T, std::string> decode_arg(const IpcArgs& args, ArgSpec<T> arg,
                                         std::string_view command) {
  return decode_arg<T>(args, arg.key, command);
}

// What a command takes and answers, for the web interface's type check
// (`quarvane-desktop-headless --describe-commands`): each argument's key
// and shape (json/shape.h; an optional argument's is nullable) in the order
// they are decoded, and the shape of the success value.
struct CommandSignature {
  struct Arg {
    std::string_view key;
    json::JsonValue shape;
  };
  std::vector<Arg> args;
  json::JsonValue result;
};

// The signature of a command that answers an R (void: null) and decodes the
// arguments `args` by their codecs.
template <class R, typename... Ts>
CommandSignature signature_of(ArgSpec<Ts>... args) {
  CommandSignature out;
  (out.args.push_back({args.key, json::shape_of_type<Ts>()}), ...);
  if constexpr (std::is_void_v<R>) {
    out.result = "null";
  } else {
    out.result = json::shape_of_type<R>();
  }
  return out;
}

class CommandTable {
 public:
  // A task command's coroutine: it decodes its own arguments (decode_arg).
  using TaskBody =
      std::function<asio::awaitable<IpcReply>(CommandContext, IpcArgs, std::string_view)>;
  // A command run on the delivering thread; answers before it returns.
  using InPlaceBody = std::function<IpcReply(CommandContext&, const IpcArgs&, std::string_view)>;

  // Registers a raw task command, which decodes the arguments `signature`
  // names itself. REQUIRES: `name` not registered yet (registering a name
  // twice aborts: it is a programming error).
  void add_task(std::string name, TaskBody body, CommandSignature signature);
  void add_in_place(std::string name, InPlaceBody body, CommandSignature signature);

  // Registers a typed task command (see the file comment).
  template <typename Fn, typename... Ts>
  void add(std::string name, Fn fn, ArgSpec<Ts>... args);

  bool contains(std::string_view name) const;
  // Every registered name, sorted: what a caller may invoke.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }
  // Every command's signature, sorted by name, as one JSON text:
  //   {"commands": [{"name": n, "args": [{"key": k, "type": S}, ...],
  //                  "result": S}, ...]}
  std::string describe() const;

  struct Entry {
    std::string name;
    TaskBody task;         // set for task commands
    InPlaceBody in_place;  // set for in-place commands
    CommandSignature signature;
  };

 private:
  friend class Dispatcher;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void insert(std::shared_ptr<const Entry> entry);

  std::unordered_map<std::string, std::shared_ptr<const Entry>, Hash, std::equal_to<>> entries_;
};

class Dispatcher {
 public:
  // A context without an event sink gets one that drops everything, one
  // without services (no clock) the system's.
  Dispatcher(CommandTable table, CommandContext context);

  // Looks the name up (exactly: no trimming, no case folding). Not found:
  // returns false and leaves `call` untouched, for the shell to reject.
  // Found: takes the call and returns true; a task command is started
  // detached on the runtime, an in-place one answers before this returns.
  bool invoke_handler(IpcCall& call);

  // What the shell does with a call: dispatch it, or reject it with
  // "Command {} not found".
  void dispatch(IpcCall call);

  const CommandContext& context() const { return context_; }

 private:
  CommandTable table_;
  CommandContext context_;
};

// ---- typed registration ----

namespace detail {

template <class R>
IpcReply reply_of(CommandResult<R> outcome) {
  if (!outcome)
    return IpcReply::from_error(std::move(outcome.error()));
  if constexpr (std::is_void_v<R>) {
    return IpcReply::resolved(nullptr);
  } else {
    return IpcReply::resolved(*outcome);
  }
}

template <class T>
inline constexpr bool kIsCommandResult = false;
template <class R>
inline constexpr bool kIsCommandResult<CommandResult<R>> = true;

// Decodes the arguments in order, stopping at the first that fails, then
// runs the body. Everything it needs is held by value in its frame.
template <typename Fn, typename... Ts, std::size_t... I>
asio::awaitable<IpcReply> run_typed(Fn fn, std::array<std::string_view, sizeof...(Ts)> keys,
                                    CommandContext ctx, IpcArgs args, std::string_view command,
                                    std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> values;
  std::string failure;
  bool ok = true;
  ((ok = ok &&
         [&] {
           auto decoded = decode_arg<Ts>(args, keys[I], command);
           if (!decoded) {
             failure = std::move(decoded.error());
             return false;
           }
           std::get<I>(values).emplace(std::move(*decoded));
           return true;
         }()),
   ...);
  if (!ok)
    co_return IpcReply::rejected_text(failure);
  co_return reply_of(co_await fn(std::move(ctx), std::move(*std::get<I>(values))...));
}

}  // namespace detail

template <typename Fn, typename... Ts>
void CommandTable::add(std::string name, Fn fn, ArgSpec<Ts>... args) {
  using Outcome = typename std::invoke_result_t<Fn&, CommandContext, Ts...>::value_type;
  static_assert(detail::kIsCommandResult<Outcome>,
                "a command returns asio::awaitable<CommandResult<R>>");
  using Value = typename Outcome::value_type;
  std::array<std::string_view, sizeof...(Ts)> keys{args.key...};
  add_task(
      std::move(name),
      [fn = std::move(fn), keys](CommandContext ctx, IpcArgs payload, std::string_view command) {
        return detail::run_typed<Fn, Ts...>(fn, keys, std::move(ctx), std::move(payload), command,
                                            std::index_sequence_for<Ts...>{});
      },
      signature_of<Value>(args...));
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_IPC_DISPATCHER_H_
