// The file commands of the open workspace: checking files out and reverting
// them, the repository's locks, and the local changelists.
//
// Every read-modify-write of a workspace's changelist store in this process
// runs under `workspace_records_lock`, with the checkout records it follows,
// so two commands never lose each other's change. The checkout records and
// snapshots are also written under the workspace's lock
// (workspace/workspace_lock.h), which the command line takes too.
#ifndef QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_H_
#define QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/api/local_file_entry.h"
#include "desktop/core/command_context.h"
#include "desktop/core/ipc_dispatcher.h"
#include "records/upload_records.h"

namespace quarvane::desktop {

std::mutex& workspace_records_lock();

asio::awaitable<CommandResult<std::vector<records::Changelist>>> get_changelists(
    CommandContext ctx);
asio::awaitable<CommandResult<std::uint32_t>> create_changelist(CommandContext ctx,
                                                                std::string name,
                                                                std::string description);
asio::awaitable<CommandResult<void>> delete_changelist(CommandContext ctx,
                                                       std::uint32_t changelist_id);
asio::awaitable<CommandResult<void>> rename_changelist(CommandContext ctx,
                                                       std::uint32_t changelist_id,
                                                       std::string name, std::string description);
asio::awaitable<CommandResult<void>> move_files_to_changelist(CommandContext ctx,
                                                              std::vector<std::string> paths,
                                                              std::uint32_t changelist_id);

asio::awaitable<CommandResult<std::vector<LockEntry>>> get_locks(CommandContext ctx);
asio::awaitable<CommandResult<void>> release_lock(CommandContext ctx, std::string path);

asio::awaitable<CommandResult<void>> checkout_files(CommandContext ctx,
                                                    std::vector<std::string> paths);
asio::awaitable<CommandResult<void>> revert_files(CommandContext ctx,
                                                  std::vector<std::string> paths);

void register_checkout_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_H_
