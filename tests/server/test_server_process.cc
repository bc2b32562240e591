#include "test_server_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quarvane::test_server {

using nlohmann::json;

namespace {

constexpr int kHangGuardSeconds = 300;

// Reads up to the first line feed. Waits for the line itself, however long
// a loaded machine takes to start the server: a server that dies first ends
// the wait with end of file, and a hung one is the test runner's to stop.
std::expected<std::string, std::string> read_line(int fd) {
  std::string line;
  while (true) {
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::unexpected("the test server exited before identifying itself");
    if (c == '\n')
      return line;
    line += c;
  }
}

}  // namespace

std::expected<std::unique_ptr<TestServerProcess>, std::string> TestServerProcess::start(
    const TestServerConfig& config) {
  std::string binary = config.binary;
#ifdef QUARVANE_TEST_SERVER_BINARY
  if (binary.empty())
    binary = QUARVANE_TEST_SERVER_BINARY;
#endif
  if (binary.empty())
    return std::unexpected("no test server binary given");
  std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0"};
  for (const auto& u : config.users)
    args.insert(args.end(), {"--user", u});
  for (const auto& r : config.repositories)
    args.insert(args.end(), {"--repo", r});
  if (!config.data_folder.empty())
    args.insert(args.end(), {"--data", config.data_folder.string()});
  if (!config.access_log)
    args.push_back("--quiet");
  args.insert(args.end(), config.extra_args.begin(), config.extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected("pipe failed");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::unexpected("fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::unique_ptr<TestServerProcess> process(new TestServerProcess());
  process->pid_ = pid;
  process->stdout_fd_ = pipe_fds[0];
  auto line = read_line(pipe_fds[0]);
  if (!line)
    return std::unexpected(line.error());
  json identity = json::parse(*line, nullptr, false);
  if (!identity.is_object() || !identity["url"].is_string() ||
      !identity["port"].is_number_integer() || !identity["fingerprint"].is_string()) {
    return std::unexpected("unexpected identify line: " + *line);
  }
  process->url_ = identity["url"].get<std::string>();
  process->port_ = identity["port"].get<int>();
  process->fingerprint_ = identity["fingerprint"].get<std::string>();
  return process;
}

TestServerProcess::~TestServerProcess() {
  stop();
}

void TestServerProcess::stop() {
  if (pid_ > 0) {
    // The server ends at once on SIGTERM (everything it keeps on disk is
    // already written), so waiting for the exit itself needs no deadline.
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

std::expected<json, std::string> TestServerProcess::control(const std::string& method,
                                                            const std::string& path,
                                                            const json& body) {
  // The control client checks no certificate: it must keep working across
  // a rotation, and it is not the client under test.
  httplib::SSLClient client("127.0.0.1", port_);
  client.enable_server_certificate_verification(false);
  client.set_tcp_nodelay(true);
  // Only a guard against a hung server, as long as the test runner's own:
  // a loaded machine may take its time over a control request.
  client.set_connection_timeout(kHangGuardSeconds);
  client.set_read_timeout(kHangGuardSeconds);
  client.set_write_timeout(kHangGuardSeconds);
  std::string text = body.is_null() ? std::string() : body.dump();
  if (method != "GET" && method != "DELETE" && method != "POST") {
    return std::unexpected("unsupported control method " + method);
  }
  httplib::Result result = method == "GET"      ? client.Get(path)
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Post(path, text, "application/json");
  if (!result)
    return std::unexpected("control request failed: " + httplib::to_string(result.error()));
  if (result->status < 200 || result->status > 299) {
    return std::unexpected("control request " + path + " answered " +
                           std::to_string(result->status) + ": " + result->body);
  }
  json reply = json::parse(result->body, nullptr, false);
  if (reply.is_discarded())
    return std::unexpected("control reply is not JSON");
  return reply;
}

std::expected<json, std::string> TestServerProcess::set_faults(const json& plan) {
  return control("POST", "/__test/faults", plan);
}

std::expected<void, std::string> TestServerProcess::clear_faults() {
  auto r = control("DELETE", "/__test/faults");
  if (!r)
    return std::unexpected(r.error());
  return {};
}

std::expected<json, std::string> TestServerProcess::requests(std::uint64_t since) {
  auto r = control("GET", "/__test/requests?since=" + std::to_string(since));
  if (!r)
    return r;
  return (*r)["requests"];
}

std::expected<void, std::string> TestServerProcess::clear_requests() {
  auto r = control("DELETE", "/__test/requests");
  if (!r)
    return std::unexpected(r.error());
  return {};
}

std::expected<json, std::string> TestServerProcess::rotate_certificate(
    const std::string& reported) {
  auto r = control("POST", "/__test/certificate", {{"reported_fingerprint", reported}});
  if (r)
    fingerprint_ = (*r)["fingerprint"].get<std::string>();
  return r;
}

std::expected<json, std::string> TestServerProcess::advance_clock(std::int64_t seconds) {
  return control("POST", "/__test/clock", {{"advance_seconds", seconds}});
}

std::expected<json, std::string> TestServerProcess::add_user(const json& user) {
  return control("POST", "/__test/users", user);
}

std::expected<json, std::string> TestServerProcess::create_repository(const std::string& name) {
  return control("POST", "/__test/repositories", {{"name", name}});
}

}  // namespace quarvane::test_server
