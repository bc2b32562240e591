#include "desktop/core/command_helpers.h"

#include <cstring>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace quarvane::desktop {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  unsigned char c = b(i);
  if (c < 0x80)
    return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size())
    return 0;
  if (b(i + 1) < lo || b(i + 1) > hi)
    return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
  }
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_sequence(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, the common case of tool output and paths, eight at a time.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    std::size_t len = utf8_sequence(bytes, i);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

CommandResult<std::string> uproject_path_text(const std::optional<std::string>& text) {
  if (!text)
    return std::unexpected(CommandError::file_error("Invalid .uproject path"));
  return *text;
}

CommandResult<std::filesystem::path> uproject_parent_dir(const std::filesystem::path& uproject) {
  if (!uproject.has_parent_path())
    return std::unexpected(CommandError::file_error("uproject has no parent directory"));
  return uproject.parent_path();
}

CommandResult<const toml::table*> repository_table(const toml::table& document) {
  const auto* table = document["repository"].as_table();
  if (table == nullptr) {
    return std::unexpected(
        CommandError::config_error("Invalid repository config: missing [repository]"));
  }
  return table;
}

CommandResult<std::string> repository_server_url(const toml::table& repository) {
  auto text = toml_value_text(repository.get("server_url"));
  if (!text)
    return std::unexpected(CommandError::config_error("Missing server_url"));
  return *text;
}

CommandResult<std::string> repository_name(const toml::table& repository) {
  auto text = toml_value_text(repository.get("name"));
  if (!text)
    return std::unexpected(CommandError::config_error("Missing repository name"));
  return *text;
}

CommandError clear_read_only_error(std::string_view error) {
  return CommandError::server_error(fmt::format("Failed to clear read-only flag: {}", error));
}
CommandError set_read_only_error(std::string_view error) {
  return CommandError::server_error(fmt::format("Failed to set read-only flag: {}", error));
}
CommandError canonicalize_error(const std::filesystem::path& path, std::string_view error) {
  return CommandError::invalid_path(fmt::format("canonicalize {}: {}", path.string(), error));
}
CommandError serialize_marker_error(std::string_view error) {
  return CommandError::internal_error(fmt::format("serialize binaries marker: {}", error));
}
CommandError write_marker_error(std::string_view error) {
  return CommandError::file_error(fmt::format("write binaries marker: {}", error));
}
CommandError create_diff_dir_error(std::string_view error) {
  return CommandError::file_error(fmt::format("Failed to create Saved/Diff: {}", error));
}
CommandError launch_diff_error(std::string_view error) {
  return CommandError::internal_error(fmt::format("Failed to launch Unreal diff: {}", error));
}
CommandError launch_editor_error(std::string_view error) {
  return CommandError::internal_error(fmt::format("Failed to launch editor: {}", error));
}

std::string default_asset_name(const std::optional<std::string>& file_name) {
  return file_name.value_or("asset.uasset");
}

std::optional<bool> option_str_eq(const std::optional<std::string>& value, std::string_view other) {
  if (!value)
    return std::nullopt;
  return *value == other;
}

std::optional<bool> option_str_eq(const std::optional<std::filesystem::path>& value,
                                  std::string_view other) {
  if (!value)
    return std::nullopt;
  return lossy_utf8(value->native()) == other;
}

std::optional<std::string> option_str_to_owned(const std::optional<std::filesystem::path>& value) {
  if (!value)
    return std::nullopt;
  return lossy_utf8(value->native());
}

std::optional<std::string> option_str_to_owned(const std::optional<std::string>& value) {
  return value;
}

std::optional<std::string> option_str_to_owned(
    const std::optional<std::vector<std::uint8_t>>& value) {
  if (!value)
    return std::nullopt;
  std::string text(value->begin(), value->end());
  if (!is_valid_utf8(text))
    return std::nullopt;
  return text;
}

std::optional<std::string> toml_value_text(const toml::node* value) {
  if (value == nullptr)
    return std::nullopt;
  if (const auto* s = value->as_string())
    return s->get();
  if (const auto* i = value->as_integer())
    return std::to_string(i->get());
  std::ostringstream out;
  value->visit([&](const auto& node) { out << node; });
  return out.str();
}

std::optional<std::string> single_path_segment(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->find('/') != std::string::npos)
    return std::nullopt;
  return text;
}

std::optional<bool> uproject_has_modules(const std::optional<json::JsonValue>& document) {
  const json::JsonValue* modules = document ? document->find("Modules") : nullptr;
  if (modules == nullptr || !modules->is_array())
    return std::nullopt;
  return !modules->as_array()->empty();
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

std::optional<std::filesystem::path> per_account_config_path(
    const std::optional<std::filesystem::path>& path, const AppConfig& config) {
  if (path)
    return path;
  return legacy_config_path(config.default_username);
}

std::filesystem::path plugin_dir_helper(const std::filesystem::path& project_dir) {
  return project_dir / "Plugins" / "Quarvane" / ".quarvane-plugin.json";
}

}  // namespace quarvane::desktop
