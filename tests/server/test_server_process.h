// TestServerProcess: the built quarvane-test-server run as a child process
// on a free loopback port, for end-to-end tests of the clients. start()
// waits for the identify line (URL, port, certificate fingerprint); the
// control methods drive /__test/ (faults, request log, certificate rotation,
// clock, accounts, repositories); the destructor stops the process (and the
// process also dies with its parent). One object per server; its methods may
// be called from one thread at a time.
//
//   auto server = TestServerProcess::start({.users = {"alice:pw:user"},
//                                           .repositories = {"game"}});
//   ASSERT_TRUE(server) << server.error();
//   (*server)->url();          // "https://127.0.0.1:40123"
//   (*server)->fingerprint();  // what a client pins
//   (*server)->set_faults({{"rules", {{{"route", "GET /api/repositories"},
//                                      {"fault", "status"}, {"status", 500}}}}});
#ifndef QUARVANE_TESTS_SERVER_TEST_SERVER_PROCESS_H_
#define QUARVANE_TESTS_SERVER_TEST_SERVER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

struct TestServerConfig {
  std::vector<std::string> users;         // NAME:PASSWORD:ROLE each
  std::vector<std::string> repositories;  // created at start
  std::filesystem::path data_folder;      // empty: memory only
  std::vector<std::string> extra_args;    // e.g. {"--token-lifetime", "60"}
  bool access_log = false;                // the server's per-request lines on stderr
  std::string binary;                     // empty: the one this build made
};

class TestServerProcess {
 public:
  static std::expected<std::unique_ptr<TestServerProcess>, std::string> start(
      const TestServerConfig& config);
  ~TestServerProcess();
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;

  const std::string& url() const { return url_; }
  int port() const { return port_; }
  const std::string& fingerprint() const { return fingerprint_; }
  pid_t pid() const { return pid_; }

  // Replaces the fault plan (the form documented in fault_plan.h).
  std::expected<nlohmann::json, std::string> set_faults(const nlohmann::json& plan);
  std::expected<void, std::string> clear_faults();
  // What clients sent: entries {seq, method, target, path, headers, body
  // (or body_base64), body_size, status, fault}, oldest first.
  std::expected<nlohmann::json, std::string> requests(std::uint64_t since = 0);
  std::expected<void, std::string> clear_requests();
  // A new certificate for new connections; `reported` is "actual", "upper"
  // (the actual one in capitals), "previous" or a fingerprint text for
  // /api/server-info to report.
  // Answers {fingerprint, previous_fingerprint, reported_fingerprint}.
  std::expected<nlohmann::json, std::string> rotate_certificate(
      const std::string& reported = "actual");
  std::expected<nlohmann::json, std::string> advance_clock(std::int64_t seconds);
  std::expected<nlohmann::json, std::string> add_user(const nlohmann::json& user);
  std::expected<nlohmann::json, std::string> create_repository(const std::string& name);

  // Any control request; answers the reply's JSON for a 2xx status.
  std::expected<nlohmann::json, std::string> control(const std::string& method,
                                                     const std::string& path,
                                                     const nlohmann::json& body = nullptr);

 private:
  TestServerProcess() = default;
  void stop();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string url_;
  int port_ = 0;
  std::string fingerprint_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_TEST_SERVER_PROCESS_H_
