// The collaboration commands: the task board and its cards, comments, file
// links and attachments; commit comments and reviews; published build lists;
// the watch list and its notifications; activity views; distribution links.
// All but two are rows of the server command frame (server_command.h), one
// table per family; the two that carry file contents are written by hand
// (attachment_commands.cc). Every one passes require_client.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_COLLABORATION_COMMANDS_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_COLLABORATION_COMMANDS_H_

#include <vector>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/server_commands/server_command.h"

namespace quarvane::desktop {

// The rows of each family.
std::vector<ServerCommand> board_command_rows();       // board, cards, columns, card detail
std::vector<ServerCommand> attachment_command_rows();  // the attachment rows
std::vector<ServerCommand> commit_comment_command_rows();
std::vector<ServerCommand> build_list_command_rows();
std::vector<ServerCommand> watch_command_rows();
std::vector<ServerCommand> activity_command_rows();
std::vector<ServerCommand> distribution_command_rows();

// upload_task_attachment and get_attachment_content.
void register_attachment_content_commands(CommandTable& table);

// Every collaboration command.
void register_collaboration_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_COLLABORATION_COMMANDS_H_
