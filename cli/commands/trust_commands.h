// trust, mistrust and trusted: the user's hand on the trust store. None of
// them needs a session or a workspace.
#ifndef QUARVANE_CLI_COMMANDS_TRUST_COMMANDS_H_
#define QUARVANE_CLI_COMMANDS_TRUST_COMMANDS_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

// Shows the server's identity, asks, and pins it (first-contact trust).
CliResult<void> run_trust(const TrustArgs& args);
// Removes the pin of the URL's host; "No pin found for {}" is success too.
CliResult<void> run_mistrust(const MistrustArgs& args);
// Lists every pin, sorted by host key.
CliResult<void> run_trusted(const TrustedArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_TRUST_COMMANDS_H_
