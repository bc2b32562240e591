/*
 * Takes the program from raw arguments to an exit status. cli_dispatch installs logging, parses,
 * and stops with the parser's status if there is no command to run; otherwise run_command picks
 * the handler by the variant's type. A failure comes back as a CliResult and is printed here, in
 * one place.
 */
#include "cli/app/dispatcher.h"

#include <cstdio>

#include "cli/app/logging.h"
#include "cli/commands/checkin_command.h"
#include "cli/commands/checkout_commands.h"
#include "cli/commands/clone_command.h"
#include "cli/commands/info_commands.h"
#include "cli/commands/login_commands.h"
#include "cli/commands/revert_command.h"
#include "cli/commands/status_command.h"
#include "cli/commands/sync_command.h"
#include "cli/commands/trust_commands.h"
#include "cli/output/output.h"

namespace quarvane::cli {
namespace {

// Merges several lambdas into one callable for std::visit. The using declaration brings their call
// operators into one overload set; without it the call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

CliResult<void> run_command(const Cli& cli) {
  // The visitor has to accept every alternative of Cli and return one common type, so adding a
  // subcommand to the variant without a lambda here does not compile.
  return std::visit(Overloaded{
                        [](const LoginArgs& args) { return run_login(args); },
                        [](const LogoutArgs& args) { return run_logout(args); },
                        [](const ReposArgs& args) { return run_repos(args); },
                        [](const CloneArgs& args) { return run_clone(args); },
                        [](const InfoArgs& args) { return run_info(args); },
                        [](const StatusArgs& args) { return run_status(args); },
                        [](const CheckoutArgs& args) { return run_checkout(args); },
                        [](const CheckinArgs& args) { return run_checkin(args); },
                        [](const RevertArgs& args) { return run_revert(args); },
                        [](const SyncArgs& args) { return run_sync(args); },
                        [](const LogArgs& args) { return run_log(args); },
                        [](const ContentArgs& args) { return run_content(args); },
                        [](const LockListArgs& args) { return run_lock_list(args); },
                        [](const LockReleaseArgs& args) { return run_lock_release(args); },
                        [](const LockHeartbeatArgs& args) { return run_lock_heartbeat(args); },
                        [](const TrustArgs& args) { return run_trust(args); },
                        [](const MistrustArgs& args) { return run_mistrust(args); },
                        [](const TrustedArgs& args) { return run_trusted(args); },
                    },
                    cli);
}

int cli_dispatch(const std::vector<std::string>& args) {
  init_logging();
  ParseOutcome parsed = parse_cli(args);
  // Empty after help (0) or an argument error (2); the parser has already printed its text, so
  // nothing is added.
  if (!parsed.cli)
    return parsed.exit_status;
  CliResult<void> result = run_command(*parsed.cli);
  // Standard output is buffered, so it is flushed first to keep a command's output ahead of the
  // error line when both streams go to the same place.
  std::fflush(stdout);
  if (!result) {
    // Errors quote paths and server texts: one line, whatever they hold.
    const std::string shown = terminal_text(result.error().message());
    // The text is passed as an argument and not as the format, so a percent sign in a path is
    // printed as it is.
    std::fprintf(stderr, "Error: %s\n", shown.c_str());
    return kExitCommandFailed;
  }
  return kExitSuccess;
}

}  // namespace quarvane::cli
