// ServerCommand: a desktop command that only calls the server, written as one
// row of data. A row names the command, its gate, its method and path
// template, its arguments in order, its query parts, its body and the kind of
// its result; one runner (server_command_runner.h) does the rest, so every
// such command decodes, gates, builds its request and reads its reply the
// same way:
//
//   {.name = "list_builds", .method = "GET", .path = "/api/builds/{repoId}",
//    .args = {{"repoId", ArgKind::kI64}, {"platform", ArgKind::kOptText}},
//    .query = {{"platform", "platform"}},
//    .result = list_of<records::BuildInfo>()},
//
// Path placeholders name required arguments; every value that goes into a
// URL is encoded (path segments by encode_path_segment, query values by
// percent_encode), so no argument can change the shape of the request.
//
// Rows are plain values, read-only once registered.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/api/api_client.h"
#include "desktop/api/server_reply.h"
#include "desktop/core/ipc_result.h"
#include "desktop/net/command_error.h"
#include "json/shape.h"
#include "json/value.h"

namespace quarvane::desktop {

// How one argument is read from the call's object. An optional kind takes
// no value when its key is absent or null; a required one refuses both
// (kJson takes null as a value).
enum class ArgKind {
  kI64,          // integer, -2^63 .. 2^63-1
  kOptI64,       // optional kI64
  kI32,          // integer, -2^31 .. 2^31-1
  kOptI32,       // optional kI32
  kText,         // string
  kOptText,      // optional string
  kFlag,         // true or false
  kOptFlag,      // optional true or false
  kI64List,      // array of kI64
  kOptI64List,   // optional kI64List
  kTextList,     // array of strings
  kOptTextList,  // optional kTextList
  kJson,         // any JSON value
  kOptJson,      // optional any JSON value
};

struct ArgDecl {
  std::string_view key;  // camel case, as the web interface sends it
  ArgKind kind = ArgKind::kI64;
};

enum class Gate { kClient, kAdminClient };

// A query part `{name}={value}`, written in row order after a "?" and joined
// by "&"; no part written gives no "?" at all.
enum class QueryRule {
  kIfPresent,    // the argument's value, when present
  kOrDefault,    // the argument's value, else `text`
  kUnlessFalse,  // `text` (no argument value), unless the argument is false
};
struct QueryPart {
  std::string_view name;  // the query key
  std::string_view arg;   // the argument it comes from
  QueryRule rule = QueryRule::kIfPresent;
  std::string_view text = {};  // the default or fixed value, written as is
};

// A JSON object body, keys in ascending byte order.
enum class BodyForm {
  kNone,    // no body and no Content-Type
  kFull,    // every key: an absent argument as null (or its default)
  kSparse,  // only the keys of present arguments
};
enum class BodyRule {
  kValue,         // the argument's value
  kOnlyWhenTrue,  // the key with true only when the argument is true
};
struct BodyKey {
  std::string_view name;  // snake case, as the server reads it
  std::string_view arg;
  BodyRule rule = BodyRule::kValue;
  std::string_view default_json = {};  // full form: the JSON text sent when absent
};

// One prepared request: what the runner sends.
struct PreparedRequest {
  std::string method;
  std::string target;  // path and query
  std::optional<json::JsonValue> body;
};

// What the result kind makes of the reply: sends the request through the
// client and answers the reply text for the web interface.
enum class ResultKind { kRecord, kList, kNothing, kText, kTextOrEmpty, kAnyJson, kDropped };
using ReplyReader = CommandResult<std::string> (*)(const ApiClient& api,
                                                   const PreparedRequest& request,
                                                   std::string_view no_data_text);
struct ResultSpec {
  ResultKind kind = ResultKind::kNothing;
  ReplyReader read = nullptr;
  json::JsonValue (*shape)() = nullptr;  // of the answer, as json/shape.h writes it
};

struct ServerCommand {
  std::string_view name;
  Gate gate = Gate::kClient;
  std::string_view method = "GET";
  std::string_view path;  // "/api/tasks/{repoId}/tasks/{taskId}"
  std::vector<ArgDecl> args;
  std::vector<QueryPart> query;
  BodyForm body = BodyForm::kNone;
  std::vector<BodyKey> body_keys;
  ResultSpec result;
  // The error text of a record or text result whose `data` is absent.
  std::string_view no_data_text = "No data returned";
};

// ---- the result kinds ----

namespace detail {

template <class T>
CommandResult<ServerReply<T>> fetch(const ApiClient& api, const PreparedRequest& request) {
  CommandResult<ServerReply<T>> reply =
      api.request<ServerReply<T>>(request.method, request.target, request.body);
  if (!reply)
    return reply;
  if (std::optional<CommandError> failed = reported_failure(*reply))
    return std::unexpected(std::move(*failed));
  return reply;
}

template <class T>
CommandResult<std::string> read_required(const ApiClient& api, const PreparedRequest& request,
                                         std::string_view no_data_text) {
  CommandResult<ServerReply<T>> reply = fetch<T>(api, request);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  if (!reply->data)
    return std::unexpected(CommandError::server_error(std::string(no_data_text)));
  return command_result_json(*reply->data);
}

template <class T>
CommandResult<std::string> read_list(const ApiClient& api, const PreparedRequest& request,
                                     std::string_view) {
  CommandResult<ServerReply<std::vector<T>>> reply = fetch<std::vector<T>>(api, request);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  return reply->data ? command_result_json(*reply->data) : std::string("[]");
}

CommandResult<std::string> read_nothing(const ApiClient& api, const PreparedRequest& request,
                                        std::string_view);
CommandResult<std::string> read_text_or_empty(const ApiClient& api, const PreparedRequest& request,
                                              std::string_view);
CommandResult<std::string> read_dropped(const ApiClient& api, const PreparedRequest& request,
                                        std::string_view);

}  // namespace detail

// `data` read as a T and answered as its JSON; absent fails with the row's
// no-data text.
template <class T>
ResultSpec record_of() {
  return {ResultKind::kRecord, &detail::read_required<T>, &json::shape_of_type<T>};
}
// `data` read as a list of T; absent answers [].
template <class T>
ResultSpec list_of() {
  return {ResultKind::kList, &detail::read_list<T>, &json::shape_of_type<std::vector<T>>};
}
// `data` must be absent or null; answers null.
inline ResultSpec nothing() {
  return {ResultKind::kNothing, &detail::read_nothing, &json::shape_of_type<json::Unit>};
}
// `data` a string; absent fails with the no-data text.
inline ResultSpec text() {
  return {ResultKind::kText, &detail::read_required<std::string>,
          &json::shape_of_type<std::string>};
}
// `data` a string; absent answers "".
inline ResultSpec text_or_empty() {
  return {ResultKind::kTextOrEmpty, &detail::read_text_or_empty, &json::shape_of_type<std::string>};
}
// `data` any JSON value, answered unchanged; absent or null fails with the
// no-data text.
inline ResultSpec any_json() {
  return {ResultKind::kAnyJson, &detail::read_required<json::JsonValue>,
          &json::shape_of_type<json::JsonValue>};
}
// `data`, whatever it holds, is skipped unread; answers null.
inline ResultSpec dropped() {
  return {ResultKind::kDropped, &detail::read_dropped, &json::shape_of_type<json::Unit>};
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_H_
