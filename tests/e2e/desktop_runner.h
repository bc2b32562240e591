// Runs the built `quarvane-desktop-headless` as the web interface would talk
// to it: one process per test, a private configuration folder, requests
// written as JSON lines and each reply waited for, the events that came
// before it kept.
#ifndef QUARVANE_TESTS_E2E_DESKTOP_RUNNER_H_
#define QUARVANE_TESTS_E2E_DESKTOP_RUNNER_H_

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::e2e {

struct DesktopReply {
  bool ok = false;
  nlohmann::json result;  // the value, or the error object
};

class DesktopRunner {
 public:
  // Starts the host with `--config-dir config_dir` and `extra_args`; the
  // environment is the parent's (the keyring's D-Bus session among it).
  explicit DesktopRunner(const std::filesystem::path& config_dir,
                         const std::vector<std::string>& extra_args = {});
  // Closes the input and waits for the host to end.
  ~DesktopRunner();
  DesktopRunner(const DesktopRunner&) = delete;
  DesktopRunner& operator=(const DesktopRunner&) = delete;

  bool running() const { return pid_ > 0; }
  // Sends one command and waits for its reply (a host that ends first gives
  // an error reply "host ended").
  DesktopReply call(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object());
  // Sends one command without waiting for its reply (for a host about to be
  // killed). From then on its output is read and dropped on a thread of its
  // own, so a host emitting progress is never blocked on a full pipe while
  // the test waits elsewhere; only kill_now and the destructor may follow.
  void send(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Ends the host at once (SIGKILL) and reaps it, as a crash would.
  void kill_now();
  // Every event received so far, in order: {"event", "payload"}.
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;   // the host's standard input
  std::FILE* out_ = nullptr;  // its standard output
  int next_id_ = 1;
  std::vector<nlohmann::json> events_;
  std::thread drain_;  // reads the output after `send`
};

}  // namespace quarvane::e2e

#endif  // QUARVANE_TESTS_E2E_DESKTOP_RUNNER_H_
