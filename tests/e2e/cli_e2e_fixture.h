// What the command line's end-to-end tests share: the test server with two
// users, the built `quarvane` run as each of them in temporary workspaces,
// and small helpers over the files they leave.
#ifndef QUARVANE_TESTS_E2E_CLI_E2E_FIXTURE_H_
#define QUARVANE_TESTS_E2E_CLI_E2E_FIXTURE_H_

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {

// The same size and seed give the same bytes, so a test can rebuild its content. Each 64-bit word
// yields eight bytes, lowest first; for a size of 10 the second word yields just two.
inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = engine();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

// Adds the owner's write bit to an existing file first, because check-in and clone leave files
// read-only and opening one for writing would fail.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  if (std::filesystem::exists(path))
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when no write bit is set for owner, group or others: 0444 passes, 0644 leaves 0200 and does
// not. A path that cannot be read gives false as well.
inline bool is_readonly(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

class CliE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test_server::TestServerProcess::start(
        {.users = {"alice:" + password("alice") + ":user", "bob:" + password("bob") + ":user"},
         .repositories = {"game"}});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  static std::string password(const std::string& user) { return user + "-e2e-secret"; }

  CliEnvironment environment(const std::string& user, const std::filesystem::path& cwd) const {
    CliEnvironment env;
    env.cwd = cwd.empty() ? tmp_.path() : cwd;
    // Each user has a separate configuration folder, so tokens and pinned certificates do not mix
    // within one test.
    env.config_home = tmp_ / ("config-" + user);
    return env;
  }

  CliRun q(const std::string& user, const std::filesystem::path& cwd,
           const std::vector<std::string>& args, const std::string& input = "") const {
    CliEnvironment env = environment(user, cwd);
    env.input = input;
    return run_cli(env, args);
  }

  CliRun login(const std::string& user, const std::string& input = "") const {
    CliEnvironment env = environment(user, {});
    env.extra["QUARVANE_PASSWORD"] = password(user);
    env.input = input;
    return run_cli(env, {"login", server_->url(), "-u", user});
  }

  void sign_in(const std::string& user) const {
    // Trust comes before login, so the certificate is already pinned and login has no question to
    // ask.
    CliRun trusted = q(user, {}, {"trust", server_->url(), "--yes"});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    CliRun signed_in = login(user);
    ASSERT_EQ(signed_in.status, 0) << signed_in.err;
    EXPECT_EQ(signed_in.out, "Logged in as " + user + " (user)\n");
  }

  std::filesystem::path clone(const std::string& user, const std::string& folder) const {
    CliRun cloned = q(user, {}, {"clone", "game", folder});
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value;
    // the path is returned even after a failure.
    EXPECT_EQ(cloned.status, 0) << cloned.err;
    EXPECT_THAT(cloned.out, ::testing::HasSubstr("Cloned game ("));
    return tmp_ / folder;
  }

  nlohmann::json run_json(const std::string& user, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args) const {
    CliRun run = q(user, cwd, args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Output that is not JSON becomes a discarded value here instead of throwing.
    return nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  }

  // Returns the logged requests of one HTTP method in log order, or an empty list when the log
  // cannot be fetched.
  std::vector<nlohmann::json> requests_with(const std::string& method) const {
    std::vector<nlohmann::json> found;
    auto log = server_->requests();
    if (!log)
      return found;
    for (const nlohmann::json& entry : *log) {
      if (entry.value("method", "") == method)
        found.push_back(entry);
    }
    return found;
  }

  // Declared before the server, so it is destroyed after it: the server is gone when the folder is
  // removed.
  testing::TempDir tmp_;
  std::unique_ptr<test_server::TestServerProcess> server_;
};

}  // namespace quarvane::e2e

#endif  // QUARVANE_TESTS_E2E_CLI_E2E_FIXTURE_H_
