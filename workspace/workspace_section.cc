/*
 * Sets a few string keys in one table of the workspace config and leaves the other tables and keys
 * in place. The public setters only choose the table and keys; the shared helper locks the
 * workspace, reads, parses, edits and atomically replaces the file. Each refusal before the
 * replacement leaves the file untouched.
 */
#include "workspace/workspace_section.h"

#include <unistd.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include <toml++/toml.h>

#include "common/atomic_file.h"
#include "workspace/unicode_text.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_lock.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

using Keys = std::initializer_list<std::pair<std::string_view, std::string_view>>;

WorkspaceResult<void> set_table_keys(const fs::path& root, std::string_view table, Keys keys) {
  const fs::path path = workspace_config_path(root);
  // Taken before the read and held until return; otherwise an update made between the read and the
  // replacement would be lost.
  auto lock = WorkspaceLock::acquire(root);
  if (!lock)
    return std::unexpected(WorkspaceError::io(lock.error()));
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(WorkspaceError::io(text.error()));
  if (!is_valid_utf8(*text))
    return std::unexpected(
        WorkspaceError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  toml::table document;
  try {
    document = toml::parse(*text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(WorkspaceError::config(std::string(error.description())));
  }
  if (!document.contains(table))
    document.insert(table, toml::table{});
  // Null when the name exists but is not a table, as with `workspace = 3`; a table just inserted
  // passes.
  toml::table* section = document[table].as_table();
  if (section == nullptr)
    return std::unexpected(WorkspaceError::config("Invalid " + std::string(table) + " section"));
  for (const auto& [key, value] : keys)
    section->insert_or_assign(key, std::string(value));

  std::ostringstream out;
  // The whole document is written out again from the parsed values, so comments and the original
  // quoting are not kept.
  out << document << '\n';
  // The process id keeps two processes from sharing a temporary name.
  const std::string temp =
      std::string(kWorkspaceConfigFile) + "." + std::to_string(::getpid()) + ".qvtmp";
  auto written = common::replace_file_atomic(path, out.str(), temp);
  if (!written)
    return std::unexpected(WorkspaceError::io(written.error()));
  return {};
}

}  // namespace

WorkspaceResult<void> set_workspace_owner(const fs::path& root, std::string_view owner) {
  return set_table_keys(root, "workspace", {{"owner", owner}});
}

WorkspaceResult<void> update_workspace_section(const fs::path& root, std::string_view id,
                                               std::string_view name) {
  return set_table_keys(root, "workspace", {{"id", id}, {"name", name}});
}

WorkspaceResult<void> set_repository_id(const fs::path& root, std::string_view id) {
  return set_table_keys(root, "repository", {{"id", id}});
}

}  // namespace quarvane::workspace
