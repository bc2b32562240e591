// Test-only: one test server process per test suite, and a fresh per-user
// configuration folder per test (XDG_CONFIG_HOME), so pins and config.toml
// written by a test never reach the user's own folder or another test.
#ifndef QUARVANE_CLI_API_SERVER_TEST_ENV_H_
#define QUARVANE_CLI_API_SERVER_TEST_ENV_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "cli/trust/trust_store.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::cli {

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback requests must never go through a proxy from the environment.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    auto started = test_server::TestServerProcess::start(
        {.users = {"alice:pw:user", "bob:pw:admin"}, .repositories = {"game"}});
    if (started)
      server_ = std::move(*started);
    else
      start_error_ = started.error();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_) << start_error_;
    ::setenv("XDG_CONFIG_HOME", (config_home_.path() / "config").c_str(), 1);
    (void)server_->clear_faults();
    (void)server_->clear_requests();
  }

  static test_server::TestServerProcess& server() { return *server_; }
  std::filesystem::path config_dir() const { return config_home_.path() / "config" / "quarvane"; }

  // Pins `fingerprint` (the server's own by default) for 127.0.0.1.
  void pin(std::optional<std::string> fingerprint = std::nullopt) {
    PinStore store;
    store.insert("127.0.0.1", fingerprint.value_or(server_->fingerprint()));
    ASSERT_TRUE(save_trusted_servers(store).has_value());
  }

  // The request log entries of one method and path, oldest first.
  nlohmann::json requests_to(const std::string& method, const std::string& path) {
    nlohmann::json matching = nlohmann::json::array();
    auto log = server_->requests();
    if (!log)
      return matching;
    for (const auto& entry : *log) {
      if (entry.value("method", "") == method && entry.value("path", "") == path)
        matching.push_back(entry);
    }
    return matching;
  }

 private:
  static inline std::unique_ptr<test_server::TestServerProcess> server_;
  static inline std::string start_error_;
  testing::TempDir config_home_;
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_SERVER_TEST_ENV_H_
