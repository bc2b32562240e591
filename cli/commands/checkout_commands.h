// checkout and lock list|release|heartbeat: taking, showing, giving back
// and keeping alive the exclusive locks that stand in for merging.
#ifndef QUARVANE_CLI_COMMANDS_CHECKOUT_COMMANDS_H_
#define QUARVANE_CLI_COMMANDS_CHECKOUT_COMMANDS_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

CliResult<void> run_checkout(const CheckoutArgs& args);
CliResult<void> run_lock_list(const LockListArgs& args);
// Releases each lock; a released file goes back to read-only only when it is
// still as it was last downloaded or checked in, so an edit stays visible.
CliResult<void> run_lock_release(const LockReleaseArgs& args);
CliResult<void> run_lock_heartbeat(const LockHeartbeatArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CHECKOUT_COMMANDS_H_
