/*
 * Turns library errors, JSON ids and config files into the plain forms the workspace commands work
 * with. The functions share no state, and the two that touch a workspace folder do not report
 * failure to their caller: a missing id becomes empty text, and a failed ignore file write is
 * passed over.
 */
#include "desktop/workspace/workspace_files.h"

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/workspace/workspace_commands.h"
#include "workspace/config_records.h"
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
  // Reached only if the kind matches none of the cases above.
  return CommandError::internal_error(error.text());
}

// The string "7" and the number 7 both give 7, without quotes.
std::string json_text_form(const json::JsonValue& value) {
  if (const std::string* text = value.as_string())
    return *text;
  return json::to_json(value);
}

std::string repository_id_in(const fs::path& root) {
  auto text = common::read_file(workspace::workspace_config_path(root));
  if (!text)
    return {};
  auto config = workspace::decode_toml_config(*text, workspace::ConfigReading::kForgiving);
  if (!config || !config->repository)
    return {};
  return config->repository->id.value_or("");
}

void write_default_ignore_file(const fs::path& root, std::string_view note) {
  // The note is left out only when the call succeeds and returns false.
  common::IoResult<bool> written = workspace::write_default_ignore_file(root);
  if (!written || *written)
    log::info("quarvane_desktop::commands::repos", std::string(note));
}

}  // namespace quarvane::desktop
