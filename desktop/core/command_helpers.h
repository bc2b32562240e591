// Small routines commands share, so that every command that meets the same
// missing value or failed system call reports it in the same words. None
// holds state, takes a lock or touches the disk.
#ifndef QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_
#define QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/net/command_error.h"
#include "json/value.h"

namespace quarvane::desktop {

// ---- fixed messages for a missing value ----

// FILE_ERROR "uproject has no parent directory".
CommandResult<std::filesystem::path> uproject_parent_dir(const std::filesystem::path& uproject);

// ---- wrapping an underlying failure ----

// FILE_ERROR "write binaries marker: {}".
CommandError write_marker_error(std::string_view error);
// FILE_ERROR "Failed to create Saved/Diff: {}".
CommandError create_diff_dir_error(std::string_view error);
// INTERNAL_ERROR "Failed to launch Unreal diff: {}".
CommandError launch_diff_error(std::string_view error);
// INTERNAL_ERROR "Failed to launch editor: {}".
CommandError launch_editor_error(std::string_view error);

// ---- conversions and defaults ----

// Whether "Modules" is a non-empty array; nothing when there is no document,
// no such member, or the member is not an array.
std::optional<bool> uproject_has_modules(const std::optional<json::JsonValue>& document);
// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_
