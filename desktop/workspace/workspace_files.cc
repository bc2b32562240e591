#include "desktop/workspace/workspace_files.h"

#include <sys/stat.h>

#include <sstream>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/workspace/workspace_commands.h"
#include "workspace/ignore_rules.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

CommandError command_error_of(const workspace::WorkspaceError& error) {
  using Kind = workspace::WorkspaceError::Kind;
  switch (error.kind()) {
    case Kind::kNotInWorkspace:
      return CommandError::repository_not_found("Not a Quarvane repository");
    case Kind::kIo:
    case Kind::kFillFailed:
      return CommandError::file_error(error.text());
    case Kind::kConfig:
      return CommandError::config_error(error.text());
    case Kind::kInvalidPath:
      return CommandError::invalid_path(error.text());
  }
  return CommandError::internal_error(error.text());
}

CommandResult<toml::table> parse_workspace_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(CommandError::config_error(std::string(error.description())));
  }
}

std::string toml_text_form(const toml::node& value) {
  if (const auto* text = value.as_string())
    return text->get();
  if (const auto* number = value.as_integer())
    return std::to_string(number->get());
  std::ostringstream out;
  value.visit([&out](const auto& node) { out << node; });
  return out.str();
}

std::string json_text_form(const json::JsonValue& value) {
  if (const std::string* text = value.as_string())
    return *text;
  return json::to_json(value);
}

std::string repository_id_in(const fs::path& root) {
  auto text = common::read_file(workspace::workspace_config_path(root));
  if (!text)
    return {};
  CommandResult<toml::table> doc = parse_workspace_toml(*text);
  if (!doc)
    return {};
  const toml::table* repo = doc->get_as<toml::table>("repository");
  const toml::node* id = repo != nullptr ? repo->get("id") : nullptr;
  return id != nullptr ? toml_text_form(*id) : std::string();
}

void write_default_ignore_file(const fs::path& root, std::string_view note) {
  const fs::path path = root / workspace::kIgnoreFileName;
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) == 0)
    return;
  log::info("quarvane_desktop::commands::repos", std::string(note));
  (void)common::replace_file_atomic(path, workspace::kDefaultIgnoreText,
                                    common::default_temp_name(path));
}

}  // namespace quarvane::desktop
