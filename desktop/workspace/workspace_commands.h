// The workspace commands of the web interface: open, select, get and close a
// workspace; the server's repositories; the open tabs, switching between
// them and restoring them at start; clone and create from a folder; rename
// and delete; and the file watcher (in workspace_watch.h).
//
// Commands copy what they need from AppState under its lock and never hold
// it across a server request, except where a command says otherwise. A
// token only ever goes to the server of its own session (server_session.h).
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/core/command_context.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/open_tabs_state.h"
#include "desktop/workspace/checkin_commands.h"
#include "json/record.h"
#include "workspace/workspace_error.h"

namespace quarvane::desktop {

class FileWatcherState;

// One repository the server offers, as the web interface lists them.
struct RepositorySummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;

  bool operator==(const RepositorySummary&) const = default;
};
QUARVANE_JSON_RECORD(RepositorySummary, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(created_at));

// The desktop's form of a workspace library error.
CommandError command_error_of(const workspace::WorkspaceError& error);

asio::awaitable<CommandResult<Repository>> open_repository(CommandContext ctx,
                                                           std::string local_path);
asio::awaitable<CommandResult<Repository>> select_repository(
    CommandContext ctx, std::string repo_id, std::string repo_name,
    std::optional<std::string> workspace_name);
asio::awaitable<CommandResult<std::optional<Repository>>> get_repository(CommandContext ctx);
asio::awaitable<CommandResult<void>> close_repository(CommandContext ctx,
                                                      std::optional<std::string> workspace_id);
asio::awaitable<CommandResult<std::vector<RepositorySummary>>> list_repositories(
    CommandContext ctx);

asio::awaitable<CommandResult<OpenTabsState>> get_open_tabs(CommandContext ctx);
asio::awaitable<CommandResult<Repository>> switch_repository(CommandContext ctx,
                                                             std::string workspace_id);
asio::awaitable<CommandResult<OpenTabsState>> restore_open_tabs(CommandContext ctx);

// The repository id comes as a JSON string or integer.
asio::awaitable<CommandResult<Repository>> clone_repository(
    CommandContext ctx, json::JsonValue repo_id, std::string repo_name, std::string local_path,
    std::optional<std::string> workspace_name, std::optional<bool> skip_download);
asio::awaitable<CommandResult<Repository>> create_repository_from_folder(CommandContext ctx,
                                                                         std::string local_path,
                                                                         std::string name);

asio::awaitable<CommandResult<void>> rename_workspace(CommandContext ctx, std::string workspace_id,
                                                      std::string new_name);
// Null, or the warning that some locks stayed held on the server.
asio::awaitable<CommandResult<std::optional<std::string>>> delete_workspace(
    CommandContext ctx, std::shared_ptr<FileWatcherState> watcher, std::string workspace_id);

// delete_workspace with the removal of the folder given (tests make it fail).
using TreeRemover = std::function<std::error_code(const std::filesystem::path&)>;
asio::awaitable<CommandResult<std::optional<std::string>>> delete_workspace_with(
    CommandContext ctx, std::shared_ptr<FileWatcherState> watcher, std::string workspace_id,
    TreeRemover remove);

// Registers the fourteen commands, the file commands (file_commands.h) and
// the checkout, lock and changelist commands (checkout_commands.h);
// the watcher state is the table's own. `checkin` is what the check-in takes
// from outside (the builds side's after-commit publish among it).
void register_workspace_commands(CommandTable& table, CheckinOptions checkin = {});
// The same with a given watcher state (tests look at it).
void register_workspace_commands(CommandTable& table, std::shared_ptr<FileWatcherState> watcher,
                                 CheckinOptions checkin = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_H_
