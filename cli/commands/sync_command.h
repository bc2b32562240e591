// sync: brings the workspace up to the server's current state without ever
// overwriting a file the user may have edited (checked out or writable).
#ifndef QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

// Snapshots are saved every so often during the downloads (and at the end),
// so that an interrupted sync keeps most of what it recorded. Each save
// rewrites the whole file, so the interval grows with the file: at least
// kSnapshotSaveInterval downloads, and at least an eighth of the entries the
// file holds, which keeps a sync of N files linear in N rather than N^2/50.
inline constexpr std::size_t kSnapshotSaveInterval = 50;
inline constexpr std::size_t kSnapshotSaveDivisor = 8;

// How many downloads to collect before the next save, for a file that holds
// about `entries` snapshots.
std::size_t snapshot_save_interval(std::size_t entries);

CliResult<void> run_sync(const SyncArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_SYNC_COMMAND_H_
