/*
 * Turns rows of data into registered commands and runs them. At registration each row is checked,
 * described by a signature and moved into shared, constant storage that its handler keeps. A call
 * then decodes its arguments into a vector parallel to the row's declarations, obtains a client
 * through the gate, builds the request and lets the row's reader send it on the blocking pool. The
 * request builders look arguments up and dereference without testing, so they depend on check_row
 * having accepted the row first.
 */
#include "desktop/server_commands/server_command_runner.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/url_encoding.h"

namespace quarvane::desktop {
namespace {

// Decodes one argument as T and wraps it as JSON. The outer error is decode_arg's refusal, passed
// on unchanged; an empty inner optional means the argument is absent, which differs from a kJson
// argument that is present and holds null.
template <class T>
std::expected<std::optional<json::JsonValue>, std::string> take(const IpcArgs& payload,
                                                                std::string_view key,
                                                                std::string_view command) {
  std::expected<T, std::string> value = decode_arg<T>(payload, key, command);
  if (!value)
    return std::unexpected(std::move(value.error()));
  if constexpr (json::kIsOptional<T>) {
    if (!*value)
      return std::optional<json::JsonValue>();
    // The first star opens the expected, the second the optional argument inside it.
    return std::optional<json::JsonValue>(json::JsonValue(std::move(**value)));
  } else {
    return std::optional<json::JsonValue>(json::JsonValue(std::move(*value)));
  }
}

// An empty tag that carries a type to a generic lambda without constructing a value of it.
template <class T>
struct KindType {
  using type = T;
};

// The C++ type an argument of `kind` is decoded as, handed to `f`: the one
// mapping both the decoding and the description of a row read.
template <class F>
decltype(auto) with_kind_type(ArgKind kind, F&& f) {
  // Each case instantiates `f` with another type, yet the return type is deduced once, so `f` must
  // return the same type for all of them.
  switch (kind) {
    case ArgKind::kI64:
      return f(KindType<std::int64_t>{});
    case ArgKind::kOptI64:
      return f(KindType<std::optional<std::int64_t>>{});
    case ArgKind::kI32:
      return f(KindType<std::int32_t>{});
    case ArgKind::kOptI32:
      return f(KindType<std::optional<std::int32_t>>{});
    case ArgKind::kText:
      return f(KindType<std::string>{});
    case ArgKind::kOptText:
      return f(KindType<std::optional<std::string>>{});
    case ArgKind::kFlag:
      return f(KindType<bool>{});
    case ArgKind::kOptFlag:
      return f(KindType<std::optional<bool>>{});
    case ArgKind::kI64List:
      return f(KindType<std::vector<std::int64_t>>{});
    case ArgKind::kOptI64List:
      return f(KindType<std::optional<std::vector<std::int64_t>>>{});
    case ArgKind::kTextList:
      return f(KindType<std::vector<std::string>>{});
    case ArgKind::kOptTextList:
      return f(KindType<std::optional<std::vector<std::string>>>{});
    case ArgKind::kJson:
      return f(KindType<json::JsonValue>{});
    case ArgKind::kOptJson:
      return f(KindType<std::optional<json::JsonValue>>{});
  }
  // Reached only by a value outside the enumerators; a new kind needs its case above.
  std::abort();
}

std::expected<std::optional<json::JsonValue>, std::string> decode_one(const ArgDecl& arg,
                                                                      const IpcArgs& payload,
                                                                      std::string_view command) {
  return with_kind_type(arg.kind,
                        [&]<class T>(KindType<T>) { return take<T>(payload, arg.key, command); });
}

// Calls the row's `shape` pointer without a test, so check_row must come first. Argument shapes
// come from the same C++ types that decoding uses, which keeps the description and the behaviour
// in step.
CommandSignature signature_of_row(const ServerCommand& row) {
  CommandSignature signature;
  for (const ArgDecl& arg : row.args) {
    signature.args.push_back({arg.key, with_kind_type(arg.kind, []<class T>(KindType<T>) {
                                return json::shape_of_type<T>();
                              })});
  }
  signature.result = row.result.shape();
  return signature;
}

// A new optional kind must be listed here: the default answers false, and check_row would then let
// it into a path, where fill_path dereferences the value.
bool is_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::kOptI64:
    case ArgKind::kOptI32:
    case ArgKind::kOptText:
    case ArgKind::kOptFlag:
    case ArgKind::kOptI64List:
    case ArgKind::kOptTextList:
    case ArgKind::kOptJson:
      return true;
    default:
      return false;
  }
}

// The default answers true, so a new list or JSON kind must be added above, or check_row would
// accept it in a URL.
bool is_scalar(ArgKind kind) {
  switch (kind) {
    case ArgKind::kI64List:
    case ArgKind::kOptI64List:
    case ArgKind::kTextList:
    case ArgKind::kOptTextList:
    case ArgKind::kJson:
    case ArgKind::kOptJson:
      return false;
    default:
      return true;
  }
}

// The position found here is also the argument's position in ArgValues. If a key were declared
// twice, the first would be used.
std::optional<std::size_t> index_of(std::span<const ArgDecl> args, std::string_view key) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].key == key)
      return i;
  }
  return std::nullopt;
}

// The text of a scalar argument as it goes into a URL, before encoding.
std::string url_text(const json::JsonValue& value) {
  if (const std::string* text = value.as_string())
    return *text;
  if (std::optional<bool> flag = value.as_bool())
    return *flag ? "true" : "false";
  if (std::optional<std::int64_t> number = value.as_i64())
    return std::to_string(*number);
  return json::to_json(value);
}

// Needs a key the row declares and values decoded from this row's own `args`; neither is tested
// here. The reference points into `values`.
const std::optional<json::JsonValue>& value_of(const ServerCommand& row, const ArgValues& values,
                                               std::string_view key) {
  return values[*index_of(row.args, key)];
}

// With "/api/distribution/links/{linkId}/publish" and linkId 12, `open` is 24 and `close` 31, so
// the name is the 6 characters from 25. "12" is appended, 32 characters are dropped, and
// "/publish" is copied as the tail.
std::string fill_path(const ServerCommand& row, const ArgValues& values) {
  std::string path;
  std::string_view rest = row.path;
  while (!rest.empty()) {
    std::size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      path += rest;
      break;
    }
    std::size_t close = rest.find('}', open);
    path += rest.substr(0, open);
    path += common::encode_path_segment(
        url_text(*value_of(row, values, rest.substr(open + 1, close - open - 1))));
    rest.remove_prefix(close + 1);
  }
  return path;
}

std::string query_of(const ServerCommand& row, const ArgValues& values) {
  std::string query;
  for (const QueryPart& part : row.query) {
    const std::optional<json::JsonValue>& value = value_of(row, values, part.arg);
    std::string written;
    switch (part.rule) {
      case QueryRule::kIfPresent:
        if (!value)
          continue;
        written = common::percent_encode(url_text(*value));
        break;
      case QueryRule::kOrDefault:
        // The default is not encoded, unlike the argument's value, so a row must give it in the
        // form the URL needs.
        written = value ? common::percent_encode(url_text(*value)) : std::string(part.text);
        break;
      case QueryRule::kUnlessFalse:
        // An absent argument is not false, so it writes the fixed text too.
        if (value && value->as_bool() == false)
          continue;
        written = std::string(part.text);
        break;
    }
    // Each written part adds at least "=", so an empty `query` reliably marks the first one, even
    // when earlier parts were skipped.
    query += query.empty() ? '?' : '&';
    query += part.name;
    query += '=';
    query += written;
  }
  return query;
}

// Key order comes from the object, not from the row. If two body keys shared a name, the later one
// written would win.
json::JsonValue body_of(const ServerCommand& row, const ArgValues& values) {
  json::JsonValue::Object body;
  for (const BodyKey& key : row.body_keys) {
    const std::optional<json::JsonValue>& value = value_of(row, values, key.arg);
    // This rule comes before the body form is looked at, so the key is left out for false or
    // absent even in a full body.
    if (key.rule == BodyRule::kOnlyWhenTrue) {
      if (value && value->as_bool() == true)
        body.insert_or_assign(std::string(key.name), json::JsonValue(true));
      continue;
    }
    if (value) {
      body.insert_or_assign(std::string(key.name), *value);
    } else if (row.body == BodyForm::kFull) {
      // Starts as JSON null and is replaced only when the row has a default; check_row has already
      // parsed that text once, so the result is dereferenced directly.
      json::JsonValue absent;
      if (!key.default_json.empty())
        absent = *json::parse_json(key.default_json);
      body.insert_or_assign(std::string(key.name), std::move(absent));
    }
  }
  return json::JsonValue(std::move(body));
}

// The names are string views without a promised terminating zero, hence the explicit lengths in
// the format.
[[noreturn]] void bad_row(const ServerCommand& row, std::string_view why) {
  std::fprintf(stderr, "server command %.*s: %.*s\n", static_cast<int>(row.name.size()),
               row.name.data(), static_cast<int>(why.size()), why.data());
  std::abort();
}

// Runs once per row at registration, so a mistake in a row stops the program then and not during
// some later call.
void check_row(const ServerCommand& row) {
  if (row.result.read == nullptr || row.result.shape == nullptr)
    bad_row(row, "no result kind");
  std::string_view rest = row.path;
  while (true) {
    std::size_t open = rest.find('{');
    if (open == std::string_view::npos)
      break;
    std::size_t close = rest.find('}', open);
    if (close == std::string_view::npos)
      bad_row(row, "unclosed path placeholder");
    std::optional<std::size_t> arg = index_of(row.args, rest.substr(open + 1, close - open - 1));
    // A missing argument is tested first, since the other two tests index with it. Optional kinds
    // are refused because a path has no way to leave a segment out.
    if (!arg || is_optional(row.args[*arg].kind) || !is_scalar(row.args[*arg].kind))
      bad_row(row, "a path placeholder names no required scalar argument");
    rest.remove_prefix(close + 1);
  }
  for (const QueryPart& part : row.query) {
    std::optional<std::size_t> arg = index_of(row.args, part.arg);
    // Optional arguments are fine here, as each query rule handles an absent value; lists and JSON
    // values are not.
    if (!arg || !is_scalar(row.args[*arg].kind))
      bad_row(row, "a query part names no scalar argument");
  }
  // Fails in both directions: keys with kNone, which would never be sent, and a body form with no
  // keys.
  if ((row.body == BodyForm::kNone) != row.body_keys.empty())
    bad_row(row, "body keys and body form disagree");
  for (const BodyKey& key : row.body_keys) {
    if (!index_of(row.args, key.arg))
      bad_row(row, "a body key names no argument");
    if (!key.default_json.empty() && !json::parse_json(key.default_json))
      bad_row(row, "a body default is not JSON");
  }
}

// The coroutine holds its own share of the row across suspensions. `command` is a view and is read
// only before the first co_await.
asio::awaitable<IpcReply> run_server_command(std::shared_ptr<const ServerCommand> row,
                                             CommandContext ctx, IpcArgs payload,
                                             std::string_view command) {
  // Arguments are decoded before the gate, so a malformed call is refused as such even when nobody
  // is signed in.
  std::expected<ArgValues, std::string> values = decode_server_args(row->args, payload, command);
  if (!values)
    co_return IpcReply::rejected_text(values.error());
  // Two statements: g++ 12 mishandles co_await inside a conditional expression.
  CommandResult<ApiClient> api = std::unexpected(CommandError::not_authenticated());
  if (row->gate == Gate::kAdminClient)
    api = co_await ctx.admin_client();
  else
    api = co_await ctx.client();
  if (!api)
    co_return IpcReply::from_error(std::move(api.error()));
  PreparedRequest request = prepare_request(*row, *values);
  // The lambda borrows `row`, `api` and `request` from this coroutine, which waits here for the
  // blocking call to finish.
  CommandResult<std::string> answer =
      co_await ctx.run_blocking([&] { return row->result.read(*api, request, row->no_data_text); });
  if (!answer)
    co_return IpcReply::from_error(std::move(answer.error()));
  co_return IpcReply{true, std::move(*answer)};
}

}  // namespace

// An absent optional argument still takes a slot, which keeps positions equal to those in `args`:
// linkId 5 and isActive false for update_distribution_link give 5, nothing, false.
std::expected<ArgValues, std::string> decode_server_args(std::span<const ArgDecl> args,
                                                         const IpcArgs& payload,
                                                         std::string_view command) {
  ArgValues values;
  values.reserve(args.size());
  for (const ArgDecl& arg : args) {
    auto value = decode_one(arg, payload, command);
    if (!value)
      return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

PreparedRequest prepare_request(const ServerCommand& row, const ArgValues& values) {
  PreparedRequest request;
  request.method = std::string(row.method);
  request.target = fill_path(row, values) + query_of(row, values);
  // A sparse body with no present argument is still an object, {}, and not a missing body.
  if (row.body != BodyForm::kNone)
    request.body = body_of(row, values);
  return request;
}

void add_server_commands(CommandTable& table, std::vector<ServerCommand> rows) {
  for (ServerCommand& row : rows) {
    check_row(row);
    // Must precede the next line, which moves the row's contents away.
    CommandSignature signature = signature_of_row(row);
    // The handler below captures this pointer, so the row lives as long as the handler and
    // concurrent calls share one constant copy.
    auto shared = std::make_shared<const ServerCommand>(std::move(row));
    table.add_task(
        std::string(shared->name),
        [shared](CommandContext ctx, IpcArgs payload, std::string_view command) {
          return run_server_command(shared, std::move(ctx), std::move(payload), command);
        },
        std::move(signature));
  }
}

namespace detail {

CommandResult<std::string> read_nothing(const ApiClient& api, const PreparedRequest& request,
                                        std::string_view) {
  // Decoding `data` as json::Unit is what refuses any value but null; the decoded reply itself is
  // not used further.
  CommandResult<ServerReply<json::Unit>> reply = fetch<json::Unit>(api, request);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return command_result_json();
}

CommandResult<std::string> read_text_or_empty(const ApiClient& api, const PreparedRequest& request,
                                              std::string_view) {
  CommandResult<ServerReply<std::string>> reply = fetch<std::string>(api, request);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return command_result_json(reply->data.value_or(std::string()));
}

// The value is skipped, but the body must still be well-formed JSON in a valid envelope, or fetch
// fails.
CommandResult<std::string> read_dropped(const ApiClient& api, const PreparedRequest& request,
                                        std::string_view) {
  CommandResult<ServerReply<SkippedValue>> reply = fetch<SkippedValue>(api, request);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return command_result_json();
}

}  // namespace detail

}  // namespace quarvane::desktop
