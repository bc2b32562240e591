/*
 * Starts programs with posix_spawn, stops them by process group and collects their exit codes
 * through a process descriptor. spawn_child hands back both the pid, which kill_process_tree
 * takes, and the descriptor, which try_reap takes. A child that has ended stays a zombie until it
 * is waited for, and its exit status can be collected only once. Failed system calls come back as
 * the system's text.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "desktop/unreal/child_process.h"

extern char** environ;

namespace quarvane::desktop {

namespace {

constexpr int kCapturePipeBytes = 1 << 20;

std::string system_text(int err) {
  return std::generic_category().message(err);
}

// posix_spawn's attribute and file-action objects, freed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// An exit with 3 gives 3; a child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED)
    return info.si_status;
  return 128 + info.si_status;  // killed or dumped
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
}

std::expected<ChildProcess, std::string> spawn_child(const SpawnRequest& request) {
  std::vector<std::string> argv_text;
  argv_text.push_back(request.program.native());
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  // A C string ends at its first NUL, so such an argument would reach the child cut short. The
  // check comes before any pipe is opened.
  for (const std::string& a : argv_text) {
    if (a.find('\0') != std::string::npos)
      return std::unexpected(std::string(kInvalidArguments));
  }
  // These pointers look into argv_text, which must stay unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (request.capture_output) {
    if (::pipe2(out, O_CLOEXEC) != 0)
      return std::unexpected(system_text(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(out[0]);
      ::close(out[1]);
      return std::unexpected(system_text(e));
    }
  }
  // From here every return closes the ends still held. The write ends close on success too: a
  // reader sees end of file only when no process holds one open.
  UniqueFd out_read(out[0]), out_write(out[1]), err_read(err[0]), err_write(err[1]);
  if (request.capture_output) {
    // A larger pipe lets a chatty tool run ahead of its reader with fewer
    // wake-ups; refused beyond the system's limit, which changes nothing.
    for (int fd : {out_read.get(), err_read.get()})
      (void)::fcntl(fd, F_SETPIPE_SZ, kCapturePipeBytes);
  }

  SpawnSetup setup;
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Ignored signals stay ignored across exec: a tool must die of a broken
  // pipe as it would anywhere else.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Group 0 means a new group with the child's own pid as its id, which is what lets kill(-pid)
  // reach it.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (request.capture_output) {
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (request.working_folder)
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder->c_str());
  // Actions run in the order added, so this must follow the dup2 calls, whose source descriptors
  // it closes.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  pid_t pid = 0;
  // The error is the return value, not errno. PATH is not searched.
  int rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0)
    return std::unexpected(system_text(rc));
  // The child is not yet reaped, so its pid cannot have passed to another process.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(system_text(e));
  }
  ChildProcess child;
  child.pid = pid;
  child.pidfd = UniqueFd(pidfd);
  child.stdout_pipe = std::move(out_read);
  child.stderr_pipe = std::move(err_read);
  return child;
}

std::expected<int, std::string> kill_process_tree(pid_t pid) {
  // Negating 0 would signal this program's own group, and negating a negative value would name a
  // single process.
  if (pid <= 0)
    return std::unexpected(system_text(ESRCH));
  if (::kill(-pid, SIGKILL) == 0)
    return 0;
  if (errno == ESRCH)
    return 128;
  return std::unexpected(system_text(errno));
}

std::expected<std::optional<int>, std::string> try_reap(int pidfd) {
  siginfo_t info;
  // With WNOHANG, waitid also succeeds when the child still runs; a si_pid left at 0 tells that
  // case apart.
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR)
      return std::unexpected(system_text(errno));
  }
  if (info.si_pid == 0)
    return std::optional<int>();
  return std::optional<int>(exit_code_of(info));
}

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view path_list) {
  while (true) {
    std::size_t colon = path_list.find(':');
    std::string_view folder = path_list.substr(0, colon);
    // Empty entries are skipped: "/a::/b" tries /a and then /b.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos)
      return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

}  // namespace quarvane::desktop
