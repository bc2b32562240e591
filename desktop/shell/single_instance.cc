/*
 * Decides which process is the first by trying to connect before it binds: an answer makes it a
 * secondary that sends one line and is done, while silence makes it remove the socket file and
 * listen there itself. The primary must then call listen, which puts the socket on the GLib main
 * loop; on_readable accepts a later start there, reads its line and passes it to the callback. The
 * primary's object owns the descriptor, the socket file and the loop source, and gives them up on
 * destruction.
 */
#include "desktop/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>

#include "desktop/core/ipc_result.h"
#include "json/value.h"

namespace quarvane::desktop {

namespace {

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too, as the zeroed array must keep a final null
  // byte.
  if (path.native().size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

int connect_to(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr))
    return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::filesystem::path single_instance_socket_path(std::string_view app_id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/')
    return std::filesystem::path(runtime) / (std::string(app_id) + ".sock");
  return std::filesystem::path("/tmp") /
         (std::string(app_id) + "-" + std::to_string(::getuid()) + ".sock");
}

SingleInstance SingleInstance::acquire(std::string_view app_id,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd) {
  std::filesystem::path path = single_instance_socket_path(app_id);
  // Arguments and folder may be any bytes; the line stays JSON text.
  json::JsonValue::Array arg_list(args.begin(), args.end());
  std::string message =
      valid_utf8_text(
          json::to_json(json::JsonValue::object({{"args", std::move(arg_list)}, {"cwd", cwd}}))) +
      "\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (int fd = connect_to(path); fd >= 0) {
      send_all(fd, message);
      ::close(fd);
      return SingleInstance(Role::kSecondary, -1, {});
    }
    // Nobody answers: a socket file left by a process that died is stale.
    ::unlink(path.c_str());
    sockaddr_un addr;
    if (!fill_address(path, addr))
      break;
    // Non-blocking, so accept4 in on_readable cannot hang the main loop when a queued client is
    // already gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      break;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      return SingleInstance(Role::kPrimary, fd, path);
    }
    ::close(fd);
    // Another instance bound it between our two calls: hand over to it.
  }
  return SingleInstance(Role::kUnavailable, -1, {});
}

// The moved-from object keeps fd_ -1 and source_ 0, so its destructor neither closes nor unlinks
// what now belongs here.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      source_(std::exchange(other.source_, 0)),
      on_handover_(std::move(other.on_handover_)) {}

SingleInstance::~SingleInstance() {
  if (source_ != 0)
    g_source_remove(source_);
  // Only a primary holds a descriptor, so a secondary never unlinks the socket of the running
  // instance.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void SingleInstance::listen(std::function<void(std::string)> on_handover) {
  if (role_ != Role::kPrimary)
    return;
  on_handover_ = std::move(on_handover);
  // The loop keeps this raw address, so the object has to stay where it is from here until its
  // destruction.
  source_ = g_unix_fd_add(fd_, G_IO_IN,
                          reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), this);
}

int SingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return G_SOURCE_CONTINUE;
  // The second process writes one short line and closes; wait briefly for it.
  std::string line;
  char buffer[4096];
  pollfd p{client, POLLIN, 0};
  // This runs on the main loop, hence the 200 ms limit on each wait. Size is tested before
  // reading, so the line holds at most 65535 + 4096 = 69631 bytes.
  while (line.size() < 64 * 1024 && ::poll(&p, 1, 200) > 0) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    line.append(buffer, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos)
      break;
  }
  ::close(client);
  // Called even with an empty or cut line, since the connection alone tells of a later start.
  if (self->on_handover_)
    self->on_handover_(std::move(line));
  return G_SOURCE_CONTINUE;
}

}  // namespace quarvane::desktop
