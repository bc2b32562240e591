// What the reliability tests and the soak share: the test server with its
// accounts, the built programs run as their users would run them (to the
// end, or in the background to be killed at a chosen step), the desktop's
// test host driven line by line, and a workspace read as a map of files.
#ifndef QUARVANE_TESTS_RELIABILITY_HARNESS_H_
#define QUARVANE_TESTS_RELIABILITY_HARNESS_H_

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_server_process.h"

namespace quarvane::reliability {

namespace fs = std::filesystem;
using nlohmann::json;

// Paths the tests' workspaces hold, named once for every test of the binary.
inline constexpr const char* kA = "Content/A.uasset";
inline constexpr const char* kC = "Config/C.ini";
inline constexpr const char* kNew = "New/N.bin";  // a file only the user has

struct ProgramPaths {
  fs::path cli;           // quarvane
  fs::path desktop_host;  // quarvane-desktop-headless
  fs::path server;        // quarvane-test-server
};
// The programs this build made.
ProgramPaths built_programs();

struct Finished {
  int status = -1;  // exit status; -1 when the process did not exit by itself
  bool killed = false;
  std::string out;
  std::string err;
};

// A program run in the background. Its standard output is a pipe read line
// by line (`line_output`) or a file read at the end; standard error is a
// file. The destructor kills what still runs.
class Child {
 public:
  struct Options {
    fs::path binary;
    std::vector<std::string> args;
    fs::path cwd;
    std::map<std::string, std::string> env;  // set over the parent's environment
    bool line_output = false;
  };
  static std::expected<std::unique_ptr<Child>, std::string> start(const Options& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool write_line(const std::string& line);
  void close_input();
  // The next line of standard output; nothing once it has ended.
  std::optional<std::string> read_line();
  void kill();
  // Waits for the exit and collects what is left of both outputs.
  Finished wait();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  fs::path scratch_;
  bool reaped_ = false;
  Finished finished_;
};

// One server, its users and their private configuration folders under a
// temporary root. Every user's password is "{name}-secret".
class World {
 public:
  static std::expected<std::unique_ptr<World>, std::string> start(
      const fs::path& root, const std::vector<std::string>& users,
      const std::vector<std::string>& server_args = {});

  test_server::TestServerProcess& server() { return *server_; }
  const fs::path& root() const { return root_; }
  std::map<std::string, std::string> environment(const std::string& user) const;

  // Trusts the server and signs the user in with the command line.
  std::expected<void, std::string> sign_in(const std::string& user);
  Finished cli(const std::string& user, const fs::path& cwd, const std::vector<std::string>& args);
  std::expected<std::unique_ptr<Child>, std::string> cli_in_background(
      const std::string& user, const fs::path& cwd, const std::vector<std::string>& args);

  // Hold points and lies (tests/server/control/hold_points.h, hostile_mode.h).
  std::expected<void, std::string> hold(const json& points);
  // What is held once `count` requests are (empty when none came in time).
  json wait_held(std::size_t count = 1);
  void release_holds();
  std::expected<void, std::string> lie(const json& lies);
  void stop_lying();

 private:
  World() = default;
  fs::path root_;
  std::unique_ptr<test_server::TestServerProcess> server_;
};

// The desktop's test host, signed in as a user with a workspace open.
class DesktopUser {
 public:
  static std::expected<std::unique_ptr<DesktopUser>, std::string> start(World& world,
                                                                        const std::string& user,
                                                                        const fs::path& workspace);
  // Sends one command and waits for its reply line: {"id", "ok", "result"|"error"}.
  std::expected<json, std::string> call(const std::string& command, const json& args);
  // Sends one command without waiting.
  bool send(const std::string& command, const json& args);
  Child& process() { return *child_; }
  // Ends the host: its input closed, its exit awaited.
  Finished finish();

 private:
  DesktopUser() = default;
  std::unique_ptr<Child> child_;
  int next_id_ = 1;
};

// Every regular file below `root` outside ".quarvane", by its workspace
// path; files on their way in (temporary names) are no files of the user's.
std::map<std::string, std::string> files_of(const fs::path& root);
// Files below `root` (".quarvane" too) whose names mark a write in progress.
std::vector<std::string> temp_files_of(const fs::path& root);
std::string read_file(const fs::path& path);
// Writes a file the way an editor does, making it writable first.
void write_file(const fs::path& path, const std::string& bytes);
bool is_readonly(const fs::path& path);
// Bytes of `size` that differ with `seed`.
std::string random_bytes(std::size_t size, std::uint64_t seed);

}  // namespace quarvane::reliability

#endif  // QUARVANE_TESTS_RELIABILITY_HARNESS_H_
