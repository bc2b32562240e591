// sync: brings the workspace up to the server's current state without ever
// overwriting a file the user may have edited (checked out or writable).
#ifndef QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_

#include "cli/app/cli_definition.h"
#include "cli/cli_error.h"

namespace quarvane::cli {

// Snapshots are saved after every this many downloads (and at the end).
inline constexpr std::size_t kSnapshotSaveInterval = 50;

CliResult<void> run_sync(const SyncArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_
