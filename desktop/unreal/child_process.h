// Starting and stopping the engine's programs. The engine names its tools
// after the Windows forms (Build.bat, UnrealEditor.exe) and Windows starts a
// batch file through its command interpreter; here the named file is
// executed itself (a script with its own interpreter line), its arguments
// arriving exactly as given.
//
// Every child starts in a process group of its own, so that stopping a run
// stops everything it started; with standard input from the null device;
// and with no descriptor of this program beyond the three standard ones (the
// loopback listener among them). Each child is held by a process descriptor,
// which can be waited on beside other events and never names another
// process once the child is reaped.
#ifndef QUARVANE_DESKTOP_UNREAL_CHILD_PROCESS_H_
#define QUARVANE_DESKTOP_UNREAL_CHILD_PROCESS_H_

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvane::desktop {

// An owned file descriptor; closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_folder;  // this program's when absent
  // Both output streams into pipes (a tool run); otherwise standard output
  // goes to the null device, since this program's own may carry its JSON,
  // and standard error is shared.
  bool capture_output = false;
};

struct ChildProcess {
  pid_t pid = 0;  // also the id of its process group
  UniqueFd pidfd;
  UniqueFd stdout_pipe;  // read ends, when captured
  UniqueFd stderr_pipe;
};

// The text of a start refused because an argument holds a NUL byte, which
// no program can be handed.
inline constexpr std::string_view kInvalidArguments = "batch file arguments are invalid";

// Starts the child; the system's text on failure.
std::expected<ChildProcess, std::string> spawn_child(const SpawnRequest& request);

// Stops the child's whole process group at once, as "taskkill /F /T /PID"
// does its tree. 0 when signalled, 128 when the group no longer exists (the
// code taskkill gives for a process that is gone); the system's text
// otherwise.
std::expected<int, std::string> kill_process_tree(pid_t pid);

// Reaps the child when it has ended and answers its exit code (128 + the
// signal for a killed child); nothing while it runs.
std::expected<std::optional<int>, std::string> try_reap(int pidfd);

// The first entry of `path_list` (a PATH value) holding an executable `name`.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_list);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_CHILD_PROCESS_H_
