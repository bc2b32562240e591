/*
 * Forks one child for each run of the binary and hands the caller its exit status and both output
 * streams. Input and output go through files in a fresh scratch folder, not pipes, so a child that
 * prints a lot cannot block while the parent waits for it. The parent reads the two files after
 * the wait and then removes the folder.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarvane::e2e {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

fs::path cli_binary() {
  return QUARVANE_CLI_BINARY;
}

CliRun run_cli(const CliEnvironment& env, const std::vector<std::string>& args) {
  char pattern[] = "/tmp/quarvane-e2e-run-XXXXXX";
  fs::path scratch = ::mkdtemp(pattern);
  const fs::path out_file = scratch / "out";
  const fs::path err_file = scratch / "err";
  const fs::path in_file = scratch / "in";
  { std::ofstream(in_file, std::ios::binary) << env.input; }

  std::vector<std::string> argv_text{"quarvane"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, so it must not change between here and the execv.
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string binary = cli_binary().string();

  pid_t pid = ::fork();
  if (pid == 0) {
    // No terminal: a password prompt must fail rather than wait.
    ::setsid();
    int in = ::open(in_file.c_str(), O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A setup step that fails ends the child with 126, a failed execv with 127; the caller sees
    // both as ordinary exit statuses.
    if (in < 0 || out < 0 || err < 0)
      ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!env.cwd.empty() && ::chdir(env.cwd.c_str()) != 0)
      ::_exit(126);
    if (!env.config_home.empty())
      ::setenv("XDG_CONFIG_HOME", env.config_home.c_str(), 1);
    ::unsetenv("QUARVANE_PASSWORD");
    ::unsetenv("QUARVANE_LOG");
    for (const auto& [name, value] : env.extra)
      ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  CliRun run;
  int wstatus = 0;
  // A failed fork or a death by signal leaves status at -1.
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  }
  run.out = slurp(out_file);
  run.err = slurp(err_file);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return run;
}

}  // namespace quarvane::e2e
