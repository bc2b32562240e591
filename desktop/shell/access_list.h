// Which framework commands ("plugin:" + plugin + "|" + command) the page may
// call. Only the window "main" showing the program's own content is
// granted anything; the program's own commands (no "plugin:" prefix) are
// not governed by the list.
#ifndef QUARVANE_DESKTOP_SHELL_ACCESS_LIST_H_
#define QUARVANE_DESKTOP_SHELL_ACCESS_LIST_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::desktop {

struct CallOrigin {
  std::string_view window_label;  // "main"
  bool local_content = false;     // served by the shell from the asset table
};

// Every allowed full name, sorted (100 names).
std::span<const std::string_view> allowed_framework_commands();

// Commands with two identical grants; a second grant changes nothing.
inline constexpr int kFrameworkGrantCount = 107;

bool is_framework_command(std::string_view name);

// Nothing when the call may run; the refusal text
// "Command {name} not allowed by ACL" otherwise.
std::expected<void, std::string> check_access(std::string_view command, const CallOrigin& origin);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_ACCESS_LIST_H_
