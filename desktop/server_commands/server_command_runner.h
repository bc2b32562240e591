// The one runner of the server command rows (server_command.h). The first
// failure ends a call.
//
// It reads each declared argument, in row order, by its kind: the first that
// fails answers the shell's bare string and nothing else runs. Then it passes
// the row's gate (CommandContext::client or admin_client) and fills the path's
// placeholders, then the query parts, then the body, each value encoded as
// server_command.h says. It sends one request through ApiClient on the
// blocking pool: a failed status is map_api_error's, an undecodable 2xx body
// "error decoding response body: ...", an envelope whose `success` is false a
// ServerError. Last, the result kind's rule reads `data`, and the JSON library
// writes the answer from the typed value.
//
// Thread-safety: rows are read-only; any number of calls run at once.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_RUNNER_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_RUNNER_H_

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/server_commands/server_command.h"

namespace quarvane::desktop {

// The decoded arguments of one call, in row order; nothing for an absent
// optional argument.
using ArgValues = std::vector<std::optional<json::JsonValue>>;

// A call's arguments, or the shell's refusal of the first that fails.
std::expected<ArgValues, std::string> decode_server_args(std::span<const ArgDecl> args,
                                                         const IpcArgs& payload,
                                                         std::string_view command);

// The method, target and body of a call's request.
PreparedRequest prepare_request(const ServerCommand& row, const ArgValues& values);

// Registers each row as a task command. A row that names an argument it does
// not declare, or puts an optional one into its path, is a programming error
// and aborts (as registering a name twice does).
void add_server_commands(CommandTable& table, std::vector<ServerCommand> rows);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMAND_RUNNER_H_
