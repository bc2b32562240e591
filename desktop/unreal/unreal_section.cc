/*
 * Reads and writes the engine path and association in the [unreal] table of the workspace
 * configuration. Reading turns a failure into empty texts, while saving reports it. A save parses
 * the whole file, changes two keys and replaces the file, so the other settings are carried over.
 */
#include "desktop/unreal/unreal_section.h"

#include <unistd.h>

#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "desktop/core/command_helpers.h"
#include "workspace/config_records.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_lock.h"

namespace quarvane::desktop {

namespace {

// The text of a readable file; a missing file is the empty text.
CommandResult<std::string> read_config_text(const std::filesystem::path& file) {
  common::IoResult<std::string> text = common::read_file(file);
  if (!text) {
    if (text.error().code == std::errc::no_such_file_or_directory)
      return std::string();
    return std::unexpected(CommandError::from_io(text.error()));
  }
  if (!is_valid_utf8(*text))
    return std::unexpected(CommandError::file_error("stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::string parse_error_text(const toml::parse_error& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

}  // namespace

UnrealSection read_unreal_section(const std::filesystem::path& workspace) {
  common::IoResult<std::string> text =
      common::read_file(workspace::workspace_config_path(workspace));
  if (!text)
    return {};
  // Bytes that cannot be decoded and a file without the section give the same empty result as a
  // missing file.
  auto config = workspace::decode_toml_config(*text, workspace::ConfigReading::kForgiving);
  if (!config || !config->unreal)
    return {};
  return {config->unreal->engine_path.value_or(""),
          config->unreal->engine_association.value_or("")};
}

std::string read_engine_path(const std::filesystem::path& workspace) {
  return read_unreal_section(workspace).engine_path;
}

CommandResult<void> save_unreal_section(const std::filesystem::path& workspace,
                                        std::string_view engine_path,
                                        std::string_view engine_association) {
  std::filesystem::path file = workspace::workspace_config_path(workspace);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected(CommandError::file_error(ec.message()));
  // Taken before the file is read and held until the function returns. Reading earlier could write
  // back old text over a change made by another holder of the lock.
  auto lock = workspace::WorkspaceLock::acquire(workspace);
  if (!lock)
    return std::unexpected(CommandError::from_io(lock.error()));

  CommandResult<std::string> text = read_config_text(file);
  if (!text)
    return std::unexpected(std::move(text.error()));
  toml::table document;
  // A missing or empty file starts from an empty document.
  if (!text->empty()) {
    try {
      document = toml::parse(*text);
    } catch (const toml::parse_error& error) {
      return std::unexpected(CommandError::config_error(parse_error_text(error)));
    }
  }
  // Inserted just when absent, so other keys already in the section survive.
  if (!document.contains("unreal"))
    document.insert("unreal", toml::table{});
  // Null when the key holds something else, as in "unreal = 5"; the save then stops before
  // anything is written.
  toml::table* unreal = document["unreal"].as_table();
  if (unreal == nullptr)
    return std::unexpected(CommandError::config_error("Invalid [unreal] section"));
  unreal->insert_or_assign("engine_path", std::string(engine_path));
  unreal->insert_or_assign("engine_association", std::string(engine_association));

  std::ostringstream out;
  // The text is produced anew from the parsed values, so comments and layout of the old file are
  // not carried over.
  out << toml::toml_formatter(document, toml::format_flags::allow_unicode_strings) << "\n";
  // The process id keeps two processes from using the same temporary name.
  common::IoResult<void> written = common::replace_file_atomic(
      file, out.str(), "config.toml." + std::to_string(::getpid()) + ".qvtmp");
  if (!written)
    return std::unexpected(CommandError::from_io(written.error()));
  return {};
}

}  // namespace quarvane::desktop
