// One running instance per user session, keyed by the application
// identifier: the first process listens on a Unix socket named after it in
// the user's runtime folder; a later one connects, hands over its arguments
// and working directory, and ends with status 0.
#ifndef QUARVANE_DESKTOP_SHELL_SINGLE_INSTANCE_H_
#define QUARVANE_DESKTOP_SHELL_SINGLE_INSTANCE_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::desktop {

// "$XDG_RUNTIME_DIR/{id}.sock", or "/tmp/{id}-{uid}.sock" without that folder.
std::filesystem::path single_instance_socket_path(std::string_view app_id);

class SingleInstance {
 public:
  enum class Role { kPrimary, kSecondary, kUnavailable };

  // Tries to become the primary; as secondary, sends the hand-over message.
  // kUnavailable when no socket can be made (the program then runs alone).
  static SingleInstance acquire(std::string_view app_id, const std::vector<std::string>& args,
                                const std::string& cwd);
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // For the primary: calls `on_handover` on the GLib main loop for each
  // later start (the message is the hand-over line, unused by the program).
  void listen(std::function<void(std::string)> on_handover);

 private:
  SingleInstance(Role role, int fd, std::filesystem::path path)
      : role_(role), fd_(fd), path_(std::move(path)) {}
  static int on_readable(int fd, unsigned condition, void* self);

  Role role_;
  int fd_ = -1;
  std::filesystem::path path_;
  unsigned source_ = 0;
  std::function<void(std::string)> on_handover_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_SINGLE_INSTANCE_H_
