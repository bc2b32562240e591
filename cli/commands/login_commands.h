// login and logout: signing in (with first-contact trust of a new server)
// and ending the stored sign-in.
#ifndef QUARVANE_CLI_COMMANDS_LOGIN_COMMANDS_H_
#define QUARVANE_CLI_COMMANDS_LOGIN_COMMANDS_H_

#include <string>

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

inline constexpr const char* kPasswordVariable = "QUARVANE_PASSWORD";

// The password prompt on the terminal device (never the standard streams),
// echo off. "Failed to read password: {}" when there is no terminal.
CliResult<std::string> prompt_password();

CliResult<void> run_login(const LoginArgs& args);
CliResult<void> run_logout(const LogoutArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_LOGIN_COMMANDS_H_
