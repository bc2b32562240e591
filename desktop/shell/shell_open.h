// "plugin:shell|open": hands a mail, telephone or web address to the
// system's default program, and nothing else.
#ifndef QUARVANE_DESKTOP_SHELL_SHELL_OPEN_H_
#define QUARVANE_DESKTOP_SHELL_SHELL_OPEN_H_

#include <expected>
#include <string>
#include <string_view>

namespace quarvane::desktop {

// Whether the target matches the open pattern (mailto:, tel:, http://,
// https://, then a word character and at least one more character).
bool is_allowed_open_target(std::string_view target);

// Checks, then launches. The refusal reads "Scoped command argument at
// position 0 was found, but failed regex validation ...".
std::expected<void, std::string> shell_open(std::string_view target);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_SHELL_OPEN_H_
