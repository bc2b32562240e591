// The command line's end-to-end fixture: a test server with two users, and
// the built `quarvane` run as each of them in temporary workspaces with a
// private configuration folder.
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

namespace fs = std::filesystem;
using nlohmann::json;
using test_server::TestServerProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  if (fs::exists(path))
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool is_readonly(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

class CliE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = TestServerProcess::start(
        {.users = {"alice:" + password("alice") + ":user", "bob:" + password("bob") + ":user"},
         .repositories = {"game"}});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  static std::string password(const std::string& user) { return user + "-e2e-secret"; }

  CliEnvironment environment(const std::string& user, const fs::path& cwd) const {
    CliEnvironment env;
    env.cwd = cwd.empty() ? tmp_.path() : cwd;
    env.config_home = tmp_ / ("config-" + user);
    return env;
  }

  CliRun q(const std::string& user, const fs::path& cwd, const std::vector<std::string>& args,
           const std::string& input = "") const {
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
    CliRun trusted = q(user, {}, {"trust", server_->url(), "--yes"});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    CliRun signed_in = login(user);
    ASSERT_EQ(signed_in.status, 0) << signed_in.err;
    EXPECT_EQ(signed_in.out, "Logged in as " + user + " (user)\n");
  }

  fs::path clone(const std::string& user, const std::string& folder) const {
    CliRun cloned = q(user, {}, {"clone", "game", folder});
    EXPECT_EQ(cloned.status, 0) << cloned.err;
    EXPECT_THAT(cloned.out, HasSubstr("Cloned game ("));
    return tmp_ / folder;
  }

  json run_json(const std::string& user, const fs::path& cwd,
                const std::vector<std::string>& args) const {
    CliRun run = q(user, cwd, args);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  }

  std::vector<json> requests_with(const std::string& method) const {
    std::vector<json> found;
    auto log = server_->requests();
    if (!log)
      return found;
    for (const json& entry : *log) {
      if (entry.value("method", "") == method)
        found.push_back(entry);
    }
    return found;
  }

  testing::TempDir tmp_;
  std::unique_ptr<TestServerProcess> server_;
};

}  // namespace quarvane::e2e

#endif  // QUARVANE_TESTS_E2E_CLI_E2E_FIXTURE_H_
