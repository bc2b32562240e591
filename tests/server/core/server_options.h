// ServerOptions: how one run of the test server is set up, from its command
// line. The defaults make a memory-only server on a free loopback port.
#ifndef QUARVANE_TESTS_SERVER_CORE_SERVER_OPTIONS_H_
#define QUARVANE_TESTS_SERVER_CORE_SERVER_OPTIONS_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/user_directory.h"
#include "core/pacer.h"

namespace quarvane::test_server {

struct ServerOptions {
  std::string host = "127.0.0.1";     // loopback only
  int port = 0;                       // 0: the system picks a free port
  std::filesystem::path data_folder;  // empty: nothing persists
  std::vector<UserSpec> users;
  std::vector<std::string> repositories;  // created at start when missing
  std::filesystem::path cert_file;        // with key_file: this identity
  std::filesystem::path key_file;
  std::filesystem::path plugin_folder;  // served under /downloads/plugin-ue/; empty: none
  std::int64_t token_lifetime_seconds = 86400;
  std::int64_t lock_ttl_seconds = 3600;
  int threads = 0;                           // 0: picked from the processor count
  int keep_alive_seconds = 5;                // an idle kept-alive connection is closed after
  std::size_t max_body_bytes = 64ULL << 20;  // larger bodies get 413
  bool bench = false;                        // no access log, no request log
  bool quiet = false;                        // no access log
  std::string version = "0.1.0-test";
  nlohmann::json faults = nlohmann::json::object();  // the FaultPlan form
  std::shared_ptr<Pacer> pacer;                      // null: real sleeps
};

// Parses the arguments after the program name. A help request or a bad
// argument gives the text to print (and `help` tells which).
struct OptionsError {
  std::string text;
  bool help = false;
};
std::expected<ServerOptions, OptionsError> parse_server_options(int argc, const char* const* argv);

// The host part must be a loopback address: 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(const std::string& host);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_SERVER_OPTIONS_H_
