// Requests the server may take minutes over: a garbage collection run, a
// batch of obliteration, the finalize of an uploaded build or binaries file
// (the server reads the whole file back to check its digest). Each goes like any other request of
// the session (its token, JSON body, map_api_error for a failed status, the 2xx body read as the
// envelope), but with a limit of its own, 600 s: the shared client's would report a failure while
// the server is still deleting. When even that limit passes, the error says that the server may
// still complete the request, so nobody takes it for "nothing happened".
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_LONG_REQUEST_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_LONG_REQUEST_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/api/api_client.h"
#include "desktop/api/api_reply.h"
#include "desktop/api/server_reply.h"
#include "desktop/core/ipc_result.h"
#include "desktop/net/command_error.h"
#include "desktop/server_commands/server_command.h"
#include "json/value.h"

namespace quarvane::desktop {

inline constexpr std::chrono::seconds kLongRequestLimit{600};

// The 2xx body of one such request, or its failure.
CommandResult<std::string> send_long_request(const ApiClient& api, std::string_view method,
                                             std::string_view path,
                                             const std::optional<json::JsonValue>& body,
                                             std::chrono::seconds limit = kLongRequestLimit);
// A 2xx body that is not the envelope: the request may have taken effect.
CommandError long_reply_unreadable(const json::JsonError& error);

// The envelope of a long request; `success` false fails as everywhere.
template <class T>
CommandResult<ServerReply<T>> long_request(const ApiClient& api, std::string_view method,
                                           std::string_view path,
                                           const std::optional<json::JsonValue>& body,
                                           std::chrono::seconds limit = kLongRequestLimit) {
  CommandResult<std::string> text = send_long_request(api, method, path, body, limit);
  if (!text)
    return std::unexpected(std::move(text.error()));
  json::JsonResult<ServerReply<T>> reply = decode_json_text<ServerReply<T>>(*text);
  if (!reply)
    return std::unexpected(long_reply_unreadable(reply.error()));
  if (std::optional<CommandError> failed = reported_failure(*reply))
    return std::unexpected(std::move(*failed));
  return std::move(*reply);
}

namespace detail {
template <class T>
CommandResult<std::string> read_long_record(const ApiClient& api, const PreparedRequest& request,
                                            std::string_view no_data_text) {
  CommandResult<ServerReply<T>> reply =
      long_request<T>(api, request.method, request.target, request.body);
  if (!reply)
    return std::unexpected(std::move(reply.error()));
  if (!reply->data)
    return std::unexpected(CommandError::server_error(std::string(no_data_text)));
  return command_result_json(*reply->data);
}
}  // namespace detail

// A record result sent as a long request.
template <class T>
ResultSpec long_record_of() {
  return {ResultKind::kRecord, &detail::read_long_record<T>, &json::shape_of_type<T>};
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_LONG_REQUEST_H_
