// Small routines commands share, so that every command that meets the same
// missing value or failed system call reports it in the same words. None
// holds state or takes a lock; only canonical_or_given touches the disk.
#ifndef QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_
#define QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "desktop/core/app_config.h"
#include "desktop/net/command_error.h"
#include "json/value.h"

namespace quarvane::desktop {

// ---- fixed messages for a missing value ----

// FILE_ERROR "Invalid .uproject path" when the project file's path gives no
// usable text.
CommandResult<std::string> uproject_path_text(const std::optional<std::string>& text);
// FILE_ERROR "uproject has no parent directory".
CommandResult<std::filesystem::path> uproject_parent_dir(const std::filesystem::path& uproject);

// The [repository] table of a workspace's .quarvane/config.toml:
// CONFIG_ERROR "Invalid repository config: missing [repository]".
CommandResult<const toml::table*> repository_table(const toml::table& document);
// CONFIG_ERROR "Missing server_url" / "Missing repository name".
CommandResult<std::string> repository_server_url(const toml::table& repository);
CommandResult<std::string> repository_name(const toml::table& repository);

// ---- wrapping an underlying failure ----

// SERVER_ERROR "Failed to clear read-only flag: {}" (travels as a server
// error: the interface shows "Server error: ...").
CommandError clear_read_only_error(std::string_view error);
// SERVER_ERROR "Failed to set read-only flag: {}".
CommandError set_read_only_error(std::string_view error);
// INVALID_PATH "canonicalize {path}: {error}".
CommandError canonicalize_error(const std::filesystem::path& path, std::string_view error);
// INTERNAL_ERROR "serialize binaries marker: {}".
CommandError serialize_marker_error(std::string_view error);
// FILE_ERROR "write binaries marker: {}".
CommandError write_marker_error(std::string_view error);
// FILE_ERROR "Failed to create Saved/Diff: {}".
CommandError create_diff_dir_error(std::string_view error);
// INTERNAL_ERROR "Failed to launch Unreal diff: {}".
CommandError launch_diff_error(std::string_view error);
// INTERNAL_ERROR "Failed to launch editor: {}".
CommandError launch_editor_error(std::string_view error);

// ---- conversions and defaults ----

// The name, or "asset.uasset".
std::string default_asset_name(const std::optional<std::string>& file_name);
// Nothing when `value` is absent; otherwise whether the bytes are equal.
std::optional<bool> option_str_eq(const std::optional<std::string>& value, std::string_view other);
std::optional<bool> option_str_eq(const std::optional<std::filesystem::path>& value,
                                  std::string_view other);
// An operating-system string as text, invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> option_str_to_owned(const std::optional<std::filesystem::path>& value);
std::optional<std::string> option_str_to_owned(const std::optional<std::string>& value);
// Bytes as text when they are valid UTF-8; nothing otherwise.
std::optional<std::string> option_str_to_owned(
    const std::optional<std::vector<std::uint8_t>>& value);
// A TOML value as text: a string as it stands, an integer in decimal, any
// other value in its TOML form; nothing when absent.
std::optional<std::string> toml_value_text(const toml::node* value);
// The text when it is non-empty and holds no "/".
std::optional<std::string> single_path_segment(const std::optional<std::string>& text);
// Whether "Modules" is a non-empty array; nothing when there is no document,
// no such member, or the member is not an array.
std::optional<bool> uproject_has_modules(const std::optional<json::JsonValue>& document);
// The canonical form of `path`, or `path` itself when that fails.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);
// `path` when given, else "config_{default_username}.toml" in the user
// configuration folder (nothing without one).
std::optional<std::filesystem::path> per_account_config_path(
    const std::optional<std::filesystem::path>& path, const AppConfig& config);
// {project}/Plugins/Quarvane/.quarvane-plugin.json
std::filesystem::path plugin_dir_helper(const std::filesystem::path& project_dir);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_COMMAND_HELPERS_H_
