/*
 * Starts the desktop host as a child process joined by two pipes and exchanges one JSON object per
 * line with it. A call writes a request with a fresh id, then reads until the reply with that id
 * arrives, storing events met on the way. After a send, a thread takes over the reading, so no
 * call may follow. Shutdown closes the input first, reads the output to its end and then reaps the
 * process.
 */
#include "desktop_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace quarvane::e2e {
namespace {

void drop_output(std::FILE* out) {
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
  }
}

}  // namespace

DesktopRunner::DesktopRunner(const std::filesystem::path& config_dir,
                             const std::vector<std::string>& extra_args) {
  int to_host[2];
  int from_host[2];
  if (::pipe(to_host) != 0)
    return;
  if (::pipe(from_host) != 0) {
    ::close(to_host[0]);
    ::close(to_host[1]);
    // The members keep their defaults on this early return, so running() is false and call answers
    // "host ended".
    return;
  }
  const std::string binary = QUARVANE_DESKTOP_HEADLESS_BINARY;
  const std::string dir = config_dir.string();
  // Built before the fork: the child only execs.
  std::vector<char*> argv{const_cast<char*>("quarvane-desktop-headless"),
                          const_cast<char*>("--config-dir"), const_cast<char*>(dir.c_str())};
  for (const std::string& a : extra_args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_host[0], 0);
    ::dup2(from_host[1], 1);
    ::close(to_host[0]);
    ::close(to_host[1]);
    ::close(from_host[0]);
    ::close(from_host[1]);
    ::unsetenv("QUARVANE_LOG");
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(to_host[0]);
  ::close(from_host[1]);
  // The parent has closed the child's pipe ends by now; with its copy of from_host[1] still open,
  // reads would never meet the end of the output.
  in_ = ::fdopen(to_host[1], "w");
  out_ = ::fdopen(from_host[0], "r");
}

DesktopRunner::~DesktopRunner() {
  if (in_ != nullptr)
    std::fclose(in_);
  if (out_ != nullptr) {
    // Drain what is left so the host is never blocked writing.
    if (drain_.joinable()) {
      drain_.join();
    } else {
      drop_output(out_);
    }
    std::fclose(out_);
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

DesktopReply DesktopRunner::call(const std::string& command, const nlohmann::json& args) {
  const int id = next_id_++;
  const std::string line =
      nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
  if (in_ == nullptr || std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0)
    return {false, "host ended"};
  std::string text;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, out_) != nullptr) {
    text += buffer;
    // For a line of 70000 bytes, fgets yields 65535 first and then the remaining 4465 with the
    // newline, and only then is the text parsed.
    if (text.empty() || text.back() != '\n')
      continue;  // a line longer than the buffer
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    text.clear();
    if (message.is_discarded())
      continue;
    if (message.contains("event")) {
      events_.push_back(std::move(message));
      continue;
    }
    if (message.value("id", nlohmann::json()) != id)
      continue;
    if (message.value("ok", false))
      return {true, message["result"]};
    return {false, message["error"]};
  }
  return {false, "host ended"};
}

void DesktopRunner::send(const std::string& command, const nlohmann::json& args) {
  const std::string line =
      nlohmann::json{{"id", next_id_++}, {"cmd", command}, {"args", args}}.dump() + "\n";
  if (in_ != nullptr) {
    std::fputs(line.c_str(), in_);
    std::fflush(in_);
  }
  if (out_ != nullptr && !drain_.joinable())
    drain_ = std::thread(drop_output, out_);
}

void DesktopRunner::kill_now() {
  // Given -1, kill would signal every process it may reach, so a host never started or already
  // reaped stops here.
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (drain_.joinable())
    drain_.join();  // the output ended with the host
}

}  // namespace quarvane::e2e
